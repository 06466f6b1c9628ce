/*
 * Builds the shell's top bar and keeps its parts in place by hand: the menu button, the mark and
 * the row of actions get their positions from placeTitle, which then fits the title between them.
 * Clicks on the menu, mark, reset and settings leave as signals for the owner, while the text-size
 * and theme buttons act on their providers directly. Colours come from the applied theme in
 * restyle, the theme button's icon from the mode provider in refreshTheme. A new title, a changed
 * font or a new layout of the action row has to end in placeTitle again.
 */
#include "main_app_bar.h"

#include "core/providers/font_scale.h"
#include "core/providers/theme_mode_notifier.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/text_scale.h"
#include "features/main/widgets/shell_icon_button.h"
#include "features/transcription/widgets/usage_ring_indicator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {
// The product mark starts here, right of the menu button.
constexpr int kBrandLeft = 56;
} // namespace

MainAppBar::MainAppBar(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("mainAppBar"));
    setFixedHeight(kHeight);

    m_menu = new ShellIconButton(QStringLiteral("assets/images/icons/mingcute--menu-fill.svg"), 22,
        QStringLiteral("Open navigation menu"), this);
    m_menu->setObjectName(QStringLiteral("menuButton"));
    connect(m_menu, &ShellIconButton::clicked, this, &MainAppBar::menuClicked);

    m_brand = new QWidget(this);
    m_brand->setObjectName(QStringLiteral("brand"));
    m_brand->setCursor(Qt::PointingHandCursor);
    auto* brand = new QHBoxLayout(m_brand);
    brand->setContentsMargins(0, 0, 0, 0);
    brand->setSpacing(8);
    m_logo = new AppIcon(
        QStringLiteral("assets/images/logos/orlinde-logo.svg"), 24, std::nullopt, m_brand);
    brand->addWidget(m_logo);
    m_name = new QLabel(QStringLiteral("Orlinde"), m_brand);
    brand->addWidget(m_name);
    // The pair is one button: its parts let the pointer through to it.
    m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    AppTooltip::attach(m_brand, QStringLiteral("Refresh app info"));
    m_brand->installEventFilter(this);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("branchTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_actions = new QWidget(this);
    auto* actions = new QHBoxLayout(m_actions);
    // The row sits flush against the bar's right edge, so this margin is what holds the last
    // button 8 px off it.
    actions->setContentsMargins(0, 0, 8, 0);
    actions->setSpacing(0);
    // The bar has no layout of its own; this filter is how it learns that the row's content asks
    // for another size.
    m_actions->installEventFilter(this);
    m_usageRing = new UsageRingIndicator(container, m_actions);
    actions->addWidget(m_usageRing);
    m_reset = new ShellIconButton(
        QStringLiteral("assets/images/icons/mingcute--refresh-anticlockwise-1-fill.svg"), 20,
        QStringLiteral("Reset layout & refresh app info"), m_actions);
    m_reset->setObjectName(QStringLiteral("resetButton"));
    m_smaller
        = new ShellIconButton(QStringLiteral("assets/images/icons/ms--text-decrease-rounded.svg"),
            22, QStringLiteral("Smaller text"), m_actions);
    m_smaller->setObjectName(QStringLiteral("smallerTextButton"));
    m_larger
        = new ShellIconButton(QStringLiteral("assets/images/icons/ms--text-increase-rounded.svg"),
            22, QStringLiteral("Larger text"), m_actions);
    m_larger->setObjectName(QStringLiteral("largerTextButton"));
    m_settings
        = new ShellIconButton(QStringLiteral("assets/images/icons/mingcute--settings-3-fill.svg"),
            20, QStringLiteral("Settings"), m_actions);
    m_settings->setObjectName(QStringLiteral("settingsButton"));
    m_theme = new ShellIconButton(
        QString::fromLatin1(kSunAsset), 20, QStringLiteral("Light mode"), m_actions);
    m_theme->setObjectName(QStringLiteral("themeButton"));
    // The order here is the order on screen, left to right, after the quota ring.
    for (ShellIconButton* button : {m_reset, m_smaller, m_larger, m_settings, m_theme})
        actions->addWidget(button);

    connect(m_reset, &ShellIconButton::clicked, this, &MainAppBar::resetClicked);
    connect(m_smaller, &ShellIconButton::clicked, this,
        [this] { m_container.read(fontScaleProvider).decrease(); });
    connect(m_larger, &ShellIconButton::clicked, this,
        [this] { m_container.read(fontScaleProvider).increase(); });
    connect(m_settings, &ShellIconButton::clicked, this, &MainAppBar::settingsClicked);
    // A click only flips the provider; the icon follows through the subscription below, so a
    // change made elsewhere shows on the button as well.
    connect(m_theme, &ShellIconButton::clicked, this,
        [this] { m_container.read(themeModeNotifierProvider).toggle(); });

    m_subscriptions.push_back(
        container.listen(themeModeNotifierProvider, this, [this] { refreshTheme(); }));
    // Needs all the children above: it colours them and then measures them in placeTitle.
    restyle();
    refreshTheme();
    AppThemeApplier::onThemeApplied(this, [this] { restyle(); });
}

void MainAppBar::setTitle(const QString& title)
{
    m_title->setText(title);
    placeTitle();
}

// Shows the mode that a click leads to: the sun in dark mode, the moon otherwise. It reads the
// provider's state, whereas restyle asks AppThemeApplier about this widget.
void MainAppBar::refreshTheme()
{
    const bool dark = m_container.read(themeModeNotifierProvider).state() == ThemeMode::dark;
    m_theme->setAssetPath(QString::fromLatin1(dark ? kSunAsset : kMoonAsset));
    m_theme->setTooltip(dark ? QStringLiteral("Light mode") : QStringLiteral("Dark mode"));
}

void MainAppBar::restyle()
{
    const AppThemeData theme = AppTheme::forBrightness(AppThemeApplier::isDark(this));
    const QRgb foreground = theme.appBar.foreground;
    m_logo->setColor(foreground);
    TextScale::applyStyle(m_name, AppTypography::heading(18, {.color = foreground}));
    TextScale::applyStyle(m_title, AppTypography::heading(18, {.color = foreground}));
    for (ShellIconButton* button : {m_menu, m_reset, m_smaller, m_larger, m_settings, m_theme})
        button->setColor(foreground);
    // The heading style can change how wide the mark and the title are, so the places are worked
    // out after it.
    placeTitle();
    update();
}

// Moves the fixed parts first, because the title's limits are read from their new geometry. The
// mark and the action row are in no layout of the bar, so adjustSize has to fit them to their
// content.
void MainAppBar::placeTitle()
{
    m_menu->move(8, (height() - m_menu->height()) / 2);
    m_brand->adjustSize();
    m_brand->move(kBrandLeft, (height() - m_brand->height()) / 2);
    m_actions->adjustSize();
    m_actions->move(width() - m_actions->width(), (height() - m_actions->height()) / 2);
    // Centred on the bar; squeezed between the mark and the buttons when the bar is narrow.
    const int left = m_brand->geometry().right() + 16;
    const int right = m_actions->geometry().left() - 16;
    const int natural = m_title->sizeHint().width();
    int x = (width() - natural) / 2;
    int w = natural;
    // On a bar 800 wide, with the mark's right() at 165 and the actions from 600, the limits are
    // 181 and 584. A title of 300 stays centred at 250; one of 400 would end at 600, so it gets x
    // 181 and width 403.
    if (x < left || x + w > right) {
        x = left;
        w = std::max(0, right - left);
    }
    m_title->setGeometry(x, 0, w, height());
}

void MainAppBar::resizeEvent(QResizeEvent*)
{
    placeTitle();
}

// restyle sets colours on the children and not on the bar itself, so it does not bring the bar
// another PaletteChange.
void MainAppBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
    else if (event->type() == QEvent::FontChange)
        placeTitle();
}

bool MainAppBar::eventFilter(QObject* watched, QEvent* event)
{
    // The quota ring comes and goes with the user's limit; the buttons then move.
    if (watched == m_actions && event->type() == QEvent::LayoutRequest)
        placeTitle();
    if (watched == m_brand && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A release outside the mark cancels the click. The position is in m_brand's coordinates,
        // since the event was sent to it.
        if (mouse->button() == Qt::LeftButton
            && m_brand->rect().contains(mouse->position().toPoint()))
            emit brandClicked();
        return true;
    }
    // Taken here so that the press stops at the mark instead of going on to the bar and its
    // parents.
    if (watched == m_brand && event->type() == QEvent::MouseButtonPress)
        return true;
    // The action row's LayoutRequest also gets here and goes on to the row, whose own layout needs
    // it.
    return QWidget::eventFilter(watched, event);
}

void MainAppBar::paintEvent(QPaintEvent*)
{
    const AppThemeData theme = AppTheme::forBrightness(AppThemeApplier::isDark(this));
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(theme.appBar.background));
}
