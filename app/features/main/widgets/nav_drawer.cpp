/*
 * Draws the navigation drawer and moves it in and out. DrawerOverlay owns the panel and a single
 * number, the slide position, from which both the panel's place and the scrim's darkness follow.
 * NavDrawer fills its header and version line from the account and version providers, turns the
 * entries it is given into DrawerItem rows and passes their clicks on as signals; choosing a row
 * does not close the overlay by itself. AvatarCircle asks the shared image loader for the picture
 * and repaints when the loader reports that address. Theme changes reach the rows through
 * NavDrawer's restyle.
 */
#include "nav_drawer.h"

#include "core/providers/app_version_provider.h"
#include "core/services/network_image_loader.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/elided_label.h"
#include "core/ui/text_scale.h"
#include "features/auth/providers/auth_providers.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

constexpr int kItemHeight = 48;
constexpr int kItemInset = 12;
constexpr QRgb kDarkMuted = AppColors::slate400;
constexpr QRgb kLightMuted = AppColors::slate500;

// For text painted by hand: the widget's text scale has to be put into the font at each paint, as
// no label style does it here.
QFont scaledFont(const QWidget* widget, const TextStyle& style)
{
    return style.toFont(TextScale::scaleFor(widget));
}

} // namespace

// ---- AvatarCircle

AvatarCircle::AvatarCircle(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_letter(QStringLiteral("?"))
{
    setFixedSize(2 * kRadius, 2 * kRadius);
    // The loader is shared, so results for other addresses arrive too, including one this circle
    // has since left; the comparison drops them. The success flag is ignored because takeImage
    // reads the outcome from the image itself.
    connect(&container.read(networkImageLoaderProvider), &NetworkImageLoader::imageFinished, this,
        [this](const QString& address, bool) {
            if (address == m_address)
                takeImage();
        });
}

bool AvatarCircle::isLoadableAddress(const QString& address)
{
    // The address comes from the account record: only web pictures, never local files.
    const QUrl url(address);
    // QUrl lowercases the scheme, so "HTTPS" passes as well. A bare file name has neither host nor
    // scheme and is refused.
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// A refused address is stored as empty, which makes the circle show the letter. With the same
// address as before the picture is kept and the loader is not asked again, so repeated account
// refreshes do not make it flicker. A name of " ana" gives "A", a blank one "?".
void AvatarCircle::setUser(const QString& avatarAddress, const QString& firstName)
{
    const QString trimmed = firstName.trimmed();
    m_letter = trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1).toUpper();
    const QString address = isLoadableAddress(avatarAddress) ? avatarAddress : QString();
    if (address != m_address) {
        m_address = address;
        m_image = QImage();
        takeImage();
    }
    update();
}

// Runs when the address changes and again when the loader has finished with it. A null image is a
// normal result in between and leaves the plain circle.
void AvatarCircle::takeImage()
{
    m_image = m_address.isEmpty() ? QImage()
                                  : m_container.read(networkImageLoaderProvider).image(m_address);
    update();
}

void AvatarCircle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, 2 * kRadius, 2 * kRadius);
    QPainterPath clip;
    clip.addEllipse(circle);
    // Filled before the picture, so the colour also shows behind transparent parts of it.
    painter.fillPath(clip, AppColors::qcolor(AppColors::sky));
    if (!m_image.isNull()) {
        // Cover the circle, centred, as a photo is cropped to a round frame.
        const QSizeF scaled
            = QSizeF(m_image.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
        // A picture of 200 x 100 is scaled to 88 x 44 for the 44 px circle and placed at x -22, so
        // 22 px fall outside on either side and the clip cuts them off.
        const QRectF target(circle.center().x() - scaled.width() / 2,
            circle.center().y() - scaled.height() / 2, scaled.width(), scaled.height());
        painter.setClipPath(clip);
        painter.drawImage(target, m_image);
        return;
    }
    if (!m_address.isEmpty())
        return; // loading, or failed: the circle in its colour
    painter.setPen(AppColors::qcolor(AppColors::white));
    painter.setFont(scaledFont(this, AppTypography::body({.fontSize = 18, .fontWeight = 700})));
    painter.drawText(circle, Qt::AlignCenter, m_letter);
}

// ---- DrawerItem

DrawerItem::DrawerItem(const QString& iconAsset, const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_iconAsset(iconAsset)
    , m_label(label)
{
    setFixedHeight(kItemHeight);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(label);
}

void DrawerItem::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void DrawerItem::setDark(bool dark)
{
    m_dark = dark;
    update();
}

QSize DrawerItem::sizeHint() const
{
    return {NavDrawer::kWidth, kItemHeight};
}

// In the drawer a row is 303 wide, so the pill spans x 12 to 291 and is 44 high with a radius of
// 22. The icon then starts at 28 and the text at 64.
void DrawerItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(rect()).adjusted(kItemInset, 2, -kItemInset, -2);
    if (m_selected || m_hovered) {
        QPainterPath path;
        path.addRoundedRect(row, row.height() / 2, row.height() / 2);
        painter.fillPath(path,
            AppColors::qcolor(AppColors::withAlpha(AppColors::sky, m_selected ? 0.10 : 0.05)));
    }
    const QRgb color = m_selected ? AppColors::sky : (m_dark ? kDarkMuted : kLightMuted);
    const QRectF icon(row.left() + 16, row.center().y() - 10, 20, 20);
    AppIcon::paintIcon(painter, icon, m_iconAsset, color, devicePixelRatioF());
    painter.setPen(AppColors::qcolor(color));
    // The font must be set before the text is elided below, because the painter's metrics measure
    // with it and the selected row's bold text is wider.
    painter.setFont(scaledFont(
        this, AppTypography::label({.fontSize = 15, .fontWeight = m_selected ? 700 : 500})));
    // The 24 is the 16 px gap after the icon plus 8 px left free before the pill's rounded end.
    const QRectF text(icon.right() + 16, row.top(), row.right() - icon.right() - 24, row.height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
        painter.fontMetrics().elidedText(m_label, Qt::ElideRight, int(text.width())));
}

// Only a release inside the row counts, so dragging off it cancels the click. The press is not
// handled here and travels up to DrawerOverlay, which ignores it because it lies on the panel.
void DrawerItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void DrawerItem::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void DrawerItem::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// ---- NavDrawer

NavDrawer::NavDrawer(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("navDrawer"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 1, 0); // the right edge's line
    column->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("drawerHeader"));
    // Without this the header and the divider would not paint the Window colour that restyle puts
    // in their palettes.
    m_header->setAutoFillBackground(true);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(16, 24, 16, 16);
    header->setSpacing(12);
    m_avatar = new AvatarCircle(container, m_header);
    header->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    m_name = new ElidedLabel(QString(), m_header);
    m_email = new ElidedLabel(QString(), m_header);
    names->addWidget(m_name);
    names->addWidget(m_email);
    header->addLayout(names, 1);
    column->addWidget(m_header);
    column->addSpacing(8);

    m_itemsBox = new QWidget(this);
    auto* items = new QVBoxLayout(m_itemsBox);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(0);
    column->addWidget(m_itemsBox);
    // Takes up the spare height, which keeps the version and sign-out at the bottom.
    column->addStretch(1);

    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("drawerVersion"));
    // 28 lines the text up with the rows' icons: the 12 px inset plus 16 px inside the pill.
    m_version->setContentsMargins(28, 0, 16, 8);
    column->addWidget(m_version);
    m_divider = new QWidget(this);
    m_divider->setFixedHeight(1);
    m_divider->setAutoFillBackground(true);
    column->addWidget(m_divider);
    column->addSpacing(4);
    m_signOut = new DrawerItem(QStringLiteral("assets/images/icons/mingcute--exit-line.svg"),
        QStringLiteral("Sign out"), this);
    m_signOut->setObjectName(QStringLiteral("signOutItem"));
    column->addWidget(m_signOut);
    column->addSpacing(8);
    connect(m_signOut, &DrawerItem::clicked, this, &NavDrawer::signOutChosen);

    m_subscriptions.push_back(
        container.listen(authNotifierProvider, this, [this] { refreshAccount(); }));
    m_subscriptions.push_back(
        container.listen(appVersionProvider, this, [this] { refreshAccount(); }));
    refreshAccount();
    restyle();
    AppThemeApplier::onThemeApplied(this, [this] { restyle(); });
}

// Keeps what stands before the first "+": "x+y" gives "x", and a text that begins with "+" leaves
// nothing, so the name stands alone.
QString NavDrawer::versionLine(const QString& version)
{
    const QString release = version.section(QLatin1Char('+'), 0, 0).trimmed();
    return release.isEmpty() ? QStringLiteral("Orlinde") : QStringLiteral("Orlinde · ") + release;
}

// Safe to call on every branch change: rows are rebuilt only when the branch numbers or their
// order differ, otherwise just the selection moves. Labels and icons are read during a rebuild
// only. If currentBranch is not among the entries, no row is selected.
void NavDrawer::setEntries(const std::vector<Entry>& entries, int currentBranch)
{
    std::vector<int> branches;
    for (const Entry& entry : entries)
        branches.push_back(entry.branch);
    if (branches != m_branches) {
        // Deleting a row also takes it out of the layout and its parent, so only the pointers are
        // left to clear.
        for (DrawerItem* item : m_items)
            delete item;
        m_items.clear();
        m_branches = branches;
        for (const Entry& entry : entries) {
            auto* item = new DrawerItem(entry.iconAsset, entry.label, m_itemsBox);
            m_itemsBox->layout()->addWidget(item);
            m_items.push_back(item);
            // The branch number is copied into the handler, since the caller's entries need not
            // outlive this call.
            connect(item, &DrawerItem::clicked, this,
                [this, branch = entry.branch] { emit branchChosen(branch); });
        }
        // New rows start out dark; this gives them the brightness in use.
        restyle();
    }
    // m_items and m_branches are filled in the same order, so one index serves both.
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->setSelected(m_branches[i] == currentBranch);
}

// Serves both subscriptions, so the account and the version are written together whichever of them
// changed. Without a user the previous name, email and picture are replaced, so nothing of the
// last account stays visible.
void NavDrawer::refreshAccount()
{
    const AuthState& auth = m_container.read(authNotifierProvider).state();
    if (auth.user) {
        const QString fullName = auth.user->fullName();
        m_name->setText(fullName.isEmpty() ? QStringLiteral("Signed in") : fullName);
        m_email->setText(auth.user->email);
        m_avatar->setUser(auth.user->avatar.value_or(QString()), auth.user->firstName);
    } else {
        m_name->setText(QStringLiteral("Signed in"));
        m_email->setText(QString());
        m_avatar->setUser(QString(), QString());
    }
    m_version->setText(versionLine(m_container.read(appVersionProvider)));
}

void NavDrawer::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

// Sets palettes and styles on the children only. Changing the drawer's own palette here would send
// it a PaletteChange and call this again.
void NavDrawer::restyle()
{
    const bool dark = AppThemeApplier::isDark(this);
    const AppThemeData theme = AppTheme::forBrightness(dark);
    const QRgb muted = dark ? kDarkMuted : kLightMuted;
    QPalette header = m_header->palette();
    header.setColor(QPalette::Window,
        AppColors::qcolor(
            AppColors::over(AppColors::withAlpha(dark ? AppColors::sky : AppColors::skyLight, 0.18),
                theme.scaffoldBackground)));
    m_header->setPalette(header);
    QPalette divider = m_divider->palette();
    divider.setColor(QPalette::Window, AppColors::qcolor(theme.divider.color));
    m_divider->setPalette(divider);
    TextScale::applyStyle(m_name,
        AppTypography::body({.fontSize = 16, .fontWeight = 700, .color = theme.colors.onSurface}));
    TextScale::applyStyle(m_email, AppTypography::caption({.fontSize = 13, .color = muted}));
    TextScale::applyStyle(m_version, AppTypography::caption({.color = muted}));
    for (DrawerItem* item : m_items)
        item->setDark(dark);
    m_signOut->setDark(dark);
    update();
}

void NavDrawer::paintEvent(QPaintEvent*)
{
    const AppThemeData theme = AppTheme::forBrightness(AppThemeApplier::isDark(this));
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::qcolor(theme.scaffoldBackground));
    // Drawn in the last pixel column, which the layout's right margin keeps free of children.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), AppColors::qcolor(theme.divider.color));
}

// ---- DrawerOverlay

DrawerOverlay::DrawerOverlay(NavDrawer* drawer, QWidget* parent)
    : QWidget(parent)
    , m_drawer(drawer)
    , m_slide(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("drawerOverlay"));
    // The overlay becomes the parent, so the panel is deleted with it and its coordinates are the
    // overlay's.
    drawer->setParent(this);
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toDouble();
        place();
        update();
    });
    // The opening slide ends here too, hence the check. Hiding waits for the end of the closing
    // slide so that the panel can be seen leaving.
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        if (!m_open)
            hide();
    });
    // An explicit hide keeps the overlay from appearing together with its parent.
    hide();
}

// Needs a parent widget, whose size it takes afresh at each opening; raise puts it above its
// siblings.
void DrawerOverlay::open()
{
    if (m_open)
        return;
    m_open = true;
    setGeometry(parentWidget()->rect());
    show();
    raise();
    m_slide->stop();
    // Starts from where the panel is now. Reopened at 0.4 while closing, it runs from 0.4 to 1
    // without a jump, still over the full duration.
    m_slide->setStartValue(m_position);
    m_slide->setEndValue(1.0);
    m_slide->start();
    place();
}

// isOpen() is false from here on, though the overlay stays visible and keeps catching presses
// until the slide has finished.
void DrawerOverlay::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_slide->stop();
    m_slide->setStartValue(m_position);
    m_slide->setEndValue(0.0);
    m_slide->start();
}

// Position 0 puts the panel at x -304, just out of sight, 0.5 at -152 and 1 at 0.
void DrawerOverlay::place()
{
    m_drawer->setGeometry(
        int(std::round(-NavDrawer::kWidth * (1 - m_position))), 0, NavDrawer::kWidth, height());
}

void DrawerOverlay::resizeEvent(QResizeEvent*)
{
    place();
}

void DrawerOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The scrim darkens with the slide, to 0.27 at half way. The panel is a child and is painted
    // on top of it.
    painter.fillRect(
        rect(), AppColors::qcolor(AppColors::withAlpha(AppColors::black, 0.54 * m_position)));
}

// Presses that the panel's widgets leave unhandled arrive here as well, with the position mapped
// to the overlay, so the test keeps a click on the panel from closing it.
void DrawerOverlay::mousePressEvent(QMouseEvent* event)
{
    if (!m_drawer->geometry().contains(event->position().toPoint()))
        close();
}
