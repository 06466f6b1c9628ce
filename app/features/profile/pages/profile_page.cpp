#include "features/profile/pages/profile_page.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/style/breakpoints.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/text_scale.h"
#include "features/auth/providers/auth_providers.h"
#include "features/profile/models/profile_figures.h"
#include "features/profile/widgets/usage_ring.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace AppColors;

namespace {

constexpr int kPagePadding = 24;
constexpr int kNarrowPagePadding = 16;
constexpr int kSectionGap = 24;
constexpr int kCardPadding = 24;

QFrame* makeCard(QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setProperty("card", true);
    return card;
}

QLabel* makeLabel(QWidget* parent, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment);
    return label;
}

} // namespace

StorageBar::StorageBar(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StorageBar::setFraction(double fraction)
{
    if (fraction == m_fraction)
        return;
    m_fraction = fraction;
    update();
}

void StorageBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const bool dark = AppThemeApplier::isDark(this);
    const QRectF track = QRectF(rect());
    const double radius = track.height() / 2;
    painter.setBrush(qcolor(dark ? slate700 : slate200));
    painter.drawRoundedRect(track, radius, radius);
    const double drawn = ProfileFigures::drawnFraction(m_fraction);
    // A sliver narrower than the bar is high still shows as a rounded dot.
    const double fill = std::max(track.width() * drawn, track.height());
    painter.setBrush(qcolor(ProfileFigures::gradeColor(m_fraction)));
    painter.drawRoundedRect(
        QRectF(track.left(), track.top(), fill, track.height()), radius, radius);
}

ProfilePage::ProfilePage(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("profilePage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The narrow layout's own bar: the shell shows none there.
    m_appBar = new QWidget(this);
    m_appBar->setProperty("appBar", true);
    m_appBar->setAttribute(Qt::WA_StyledBackground);
    m_appBar->setFixedHeight(kAppBarHeight);
    auto* barLayout = new QHBoxLayout(m_appBar);
    barLayout->setContentsMargins(16, 0, 16, 0);
    auto* barTitle = makeLabel(m_appBar, Qt::AlignCenter);
    barTitle->setProperty("appBarTitle", true);
    barTitle->setText(QStringLiteral("Profile"));
    barLayout->addWidget(barTitle);
    outer->addWidget(m_appBar);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll, 1);

    auto* content = new QWidget(m_scroll);
    content->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(kPagePadding, kPagePadding, kPagePadding, kPagePadding);
    row->addStretch(0);
    m_column = new QWidget(content);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_column, 1, Qt::AlignTop);
    row->addStretch(0);
    m_scroll->setWidget(content);

    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_welcome = makeLabel(m_column);
    m_welcome->setText(QStringLiteral("Welcome"));
    column->addWidget(m_welcome);
    column->addSpacing(2);
    m_name = makeLabel(m_column);
    m_name->setWordWrap(true);
    column->addWidget(m_name);
    m_email = makeLabel(m_column);
    m_email->setWordWrap(true);
    column->addWidget(m_email);
    column->addSpacing(kSectionGap);
    column->addWidget(buildUsageCard());
    column->addSpacing(16);
    column->addWidget(buildStorageCard());
    column->addStretch(1);

    m_subscription = container.listen(authNotifierProvider, this, [this] { refresh(); });
    refresh();
    updateLayoutForWidth();
    AppThemeApplier::onThemeApplied(this, [this] {
        m_themeShown = -1;
        applyThemeColours();
    });
}

QWidget* ProfilePage::buildUsageCard()
{
    QFrame* card = makeCard(m_column);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(kCardPadding, kCardPadding - 4, kCardPadding, kCardPadding - 4);
    layout->setSpacing(0);
    m_usageTitle = makeLabel(card);
    m_usageTitle->setText(QStringLiteral("Monthly Usage"));
    layout->addWidget(m_usageTitle);
    layout->addSpacing(16);
    m_ring = new UsageRing(card);
    layout->addWidget(m_ring, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    m_reset = makeLabel(card, Qt::AlignCenter);
    m_reset->setWordWrap(true);
    layout->addWidget(m_reset);
    return card;
}

QWidget* ProfilePage::buildStorageCard()
{
    QFrame* card = makeCard(m_column);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(kCardPadding, kCardPadding - 4, kCardPadding, kCardPadding - 4);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    m_storageTitle = makeLabel(card);
    m_storageTitle->setText(QStringLiteral("Background image storage"));
    m_storageTitle->setWordWrap(true);
    header->addWidget(m_storageTitle, 1);
    m_storagePercent = makeLabel(card, Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(m_storagePercent, 0);
    layout->addLayout(header);
    layout->addSpacing(12);
    m_storageBar = new StorageBar(card);
    layout->addWidget(m_storageBar);
    layout->addSpacing(10);
    m_storageAmount = makeLabel(card);
    layout->addWidget(m_storageAmount);
    return card;
}

void ProfilePage::refresh()
{
    using namespace ProfileFigures;
    const ProfileValues values
        = ProfileValues::of(m_container.read(authNotifierProvider).state().user);
    m_name->setText(greetingName(values));
    m_email->setText(values.email);
    m_email->setVisible(!values.email.isEmpty());

    m_ring->setUsage(values.secondsUsed, values.secondsLimit);
    const std::optional<QDateTime> reset = computeResetDate(values.periodStart);
    m_reset->setText(resetText(reset));
    m_hasResetMoment = reset.has_value();

    const double storage = quotaFraction(values.storageUsedBytes, values.storageLimitBytes);
    m_storageGrade = gradeColor(storage);
    m_storagePercent->setText(percentText(storage));
    m_storageBar->setFraction(storage);
    m_storageAmount->setText(formatBytes(values.storageUsedBytes) + QStringLiteral(" of ")
        + formatBytes(values.storageLimitBytes));
    m_themeShown = -1;
    applyThemeColours();
}

void ProfilePage::applyThemeColours()
{
    const bool dark = AppThemeApplier::isDark(this);
    if (m_themeShown == int(dark))
        return;
    m_themeShown = int(dark);
    const QRgb main = dark ? slate200 : slate800;
    const QRgb muted = dark ? slate400 : slate500;
    TextScale::applyStyle(m_welcome, AppTypography::caption({.fontSize = 13, .color = muted}));
    TextScale::applyStyle(m_name, AppTypography::heading(28, {.color = main}));
    TextScale::applyStyle(m_email, AppTypography::body({.fontSize = 15, .color = main}));
    TextScale::applyStyle(m_usageTitle, AppTypography::heading(18, {.color = main}));
    // Without a reset moment the line is a hint, fainter than the date would be.
    TextScale::applyStyle(m_reset,
        AppTypography::caption(
            {.fontSize = 13, .color = m_hasResetMoment ? muted : withAlpha(muted, 0.7)}));
    TextScale::applyStyle(
        m_storageTitle, AppTypography::label({.fontSize = 15, .fontWeight = 600, .color = main}));
    TextScale::applyStyle(m_storagePercent,
        AppTypography::label({.fontSize = 15, .fontWeight = 700, .color = m_storageGrade}));
    TextScale::applyStyle(
        m_storageAmount, AppTypography::caption({.fontSize = 13, .color = muted}));
}

void ProfilePage::updateLayoutForWidth()
{
    const QWidget* frame = window();
    const int windowWidth = frame ? frame->width() : width();
    const bool narrow = Breakpoints::isMobile(windowWidth);
    m_appBar->setVisible(narrow);
    const bool wide = windowWidth >= kWideMinWindowWidth && !narrow;
    m_column->setMaximumWidth(wide ? kWideMaxContentWidth : kNarrowMaxContentWidth);
    const int padding = narrow ? kNarrowPagePadding : kPagePadding;
    m_scroll->widget()->layout()->setContentsMargins(padding, padding, padding, padding);
}

void ProfilePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateLayoutForWidth();
}

void ProfilePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateLayoutForWidth();
    applyThemeColours();
}

void ProfilePage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        applyThemeColours();
}
