/*
 * Frames the administration pages with a two-way switch and shows the system information as a pair
 * of painted pills. Selection runs in a circle: a click asks the router to go, the router reports
 * its new location, and the frame hands that path back to the switch, which checks the matching
 * segment. The strip reads its provider in the same one-way manner, with refresh() pushing values
 * into the pills, which only measure and paint. Colours are computed afresh in restyle() or while
 * painting, so both follow the theme.
 */
#include "features/admin/widgets/admin_shell.h"

#include "core/config/app_router.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/panel_parts.h"
#include "core/ui/text_scale.h"
#include "features/admin/providers/admin_system_info.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AppColors;

namespace {

constexpr int kSegmentHeight = 36;
constexpr int kSegmentWidth = 104;
// Half of kSegmentHeight, 36 / 2 = 18, which makes the outer ends of the switch half circles;
// change the two together.
constexpr double kSegmentRadius = 18;

// Labels and paths are parallel arrays indexed like m_segments. Index 0 is also the fallback of
// selectedValue(), so the order matters.
const char* const kSegmentLabels[] = {"People", "Events"};
const char* const kSegmentValues[] = {"/admin/people", "/admin/events"};

} // namespace

// --- AdminShell ---------------------------------------------------------------------------

AdminShell::AdminShell(ProviderContainer& container, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_child(child)
{
    setObjectName(QStringLiteral("adminShell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tabBar = new AdminTabBar(container, this);
    layout->addWidget(m_tabBar);
    // Without a child the frame holds the switch alone. With one, setParent() makes the frame its
    // owner and the stretch of 1 gives it the height the switch leaves.
    if (m_child) {
        m_child->setParent(this);
        layout->addWidget(m_child, 1);
    }
    AppRouter& router = container.read(routerProvider);
    // The signal tells of later changes only, so the present path is set by hand first.
    m_tabBar->setLocation(router.path());
    m_locationConnection = connect(&router, &AppRouter::locationChanged, this,
        [this, &router] { m_tabBar->setLocation(router.path()); });
}

AdminShell::~AdminShell()
{
    // Done by hand because QWidget's destructor deletes the children before QObject drops the
    // connections; a location change in between would reach a deleted m_tabBar.
    disconnect(m_locationConnection);
}

void AdminShell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(AppThemeApplier::isDark(this) ? slate900 : white));
}

void AdminShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // In line with the page's own side margins.
    const QWidget* frame = window();
    // Measured on the window, not on this widget: a window of 719 px gets side margins of 12, one
    // of 720 px gets 24.
    const int side = (frame ? frame->width() : width()) < 720 ? 12 : 24;
    m_tabBar->layout()->setContentsMargins(side, 12, side, 4);
}

AdminShell::AdminTabBar::AdminTabBar(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 12, 24, 4);
    row->setSpacing(0);
    for (int i = 0; i < 2; ++i) {
        auto* segment = new QPushButton(QString::fromLatin1(kSegmentLabels[i]), this);
        // Checkable buttons flip their own state on a click; pick() undoes that.
        segment->setCheckable(true);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setFixedSize(kSegmentWidth, kSegmentHeight);
        const QString value = QString::fromLatin1(kSegmentValues[i]);
        connect(segment, &QPushButton::clicked, this, [this, value] { pick(value); });
        row->addWidget(segment);
        m_segments[i] = segment;
    }
    row->addStretch(1);
    restyle();
    AppThemeApplier::onThemeApplied(this, [this] { restyle(); });
}

// Tests the prefix, so "/admin/events/42" gives "/admin/events", while "/admin" or an empty
// location falls back to "/admin/people". One segment is thus selected whatever comes in.
QString AdminShell::AdminTabBar::selectedValue(const QString& location)
{
    return location.startsWith(QLatin1String(kSegmentValues[1]))
        ? QString::fromLatin1(kSegmentValues[1])
        : QString::fromLatin1(kSegmentValues[0]);
}

// The single place that sets the checked states. setChecked() does not emit clicked, so this
// cannot lead back into pick(); restyle() must follow because the fill and weight are written into
// the style sheet from the checked state.
void AdminShell::AdminTabBar::setLocation(const QString& location)
{
    m_location = location;
    const QString selected = selectedValue(location);
    for (int i = 0; i < 2; ++i)
        m_segments[i]->setChecked(selected == QLatin1String(kSegmentValues[i]));
    restyle();
}

void AdminShell::AdminTabBar::pick(const QString& value)
{
    // The button toggled itself; the location decides what is selected.
    setLocation(m_location);
    // A click on the selected segment does not navigate, so a location deeper under it stays open.
    if (value == selectedValue(m_location))
        return;
    m_container.read(routerProvider).go(value);
}

void AdminShell::AdminTabBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

void AdminShell::AdminTabBar::restyle()
{
    const bool dark = AppThemeApplier::isDark(this);
    const QRgb border = dark ? slate600 : slate300;
    const QRgb text = dark ? slate200 : slate800;
    const QRgb selectedFill = withAlpha(sky, dark ? 0.28 : 0.16);
    for (int i = 0; i < 2; ++i) {
        QPushButton* segment = m_segments[i];
        const bool selected = segment->isChecked();
        // The right segment has no left border, so the seam is the left one's single 1 px line
        // rather than two. One arg() call fills both places marked %1.
        const QString corners = i == 0
            ? QStringLiteral("border-top-left-radius: %1px; border-bottom-left-radius: %1px;")
            : QStringLiteral("border-top-right-radius: %1px; border-bottom-right-radius: %1px;"
                             "border-left: none;");
        // HexArgb keeps the alpha of the translucent fill, which a plain name() would drop.
        segment->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; %4 "
                           "font-weight: %5; padding: 0 12px; }")
                .arg(qcolor(selected ? selectedFill : transparent).name(QColor::HexArgb),
                    qcolor(text).name(), qcolor(border).name(), corners.arg(int(kSegmentRadius)),
                    selected ? "600" : "500"));
        TextScale::applyStyle(segment, AppTypography::label({.fontSize = 14}));
    }
}

// --- SystemInfoStrip -------------------------------------------------------------------------

SystemInfoPill::SystemInfoPill(const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The width depends on the text, hence updateGeometry(); the repaint is asked for as well, since
// the dot can change while the size stays the same.
void SystemInfoPill::setValue(const QString& value, bool keyLoaded)
{
    m_value = value;
    m_keyLoaded = keyLoaded;
    updateGeometry();
    update();
}

namespace {
// Shared by sizeHint() and paintEvent(), as is shownValue(): what is measured must be what is
// drawn, or the value gets cut off.
QFont systemPillFont(const QWidget* widget, int weight)
{
    return AppTypography::caption({.fontSize = 12, .fontWeight = weight})
        .toFont(TextScale::scaleFor(widget));
}
QString shownValue(const QString& value)
{
    return value.isEmpty() ? QStringLiteral("(missing)") : value;
}
constexpr int kPillPaddingH = 10;
constexpr int kDot = 6;
constexpr int kDotGap = 6;
} // namespace

QSize SystemInfoPill::sizeHint() const
{
    const QFontMetrics label(systemPillFont(this, 400));
    const QFontMetrics value(systemPillFont(this, 600));
    // The fixed part is 10 * 2 + 6 + 6 = 32 px; with a label of 70 and a value of 90 the pill is
    // 192 wide. The 8 added to the height leaves 4 above and below the text.
    const int width = kPillPaddingH * 2 + kDot + kDotGap
        + label.horizontalAdvance(m_label + QStringLiteral(": "))
        + value.horizontalAdvance(shownValue(m_value));
    return {width, std::max(label.height(), value.height()) + 8};
}

void SystemInfoPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = AppThemeApplier::isDark(this);
    // Moved in by half a pixel so that the 1 px outline falls on whole pixels and is not clipped
    // at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(qcolor(dark ? slate700 : slate200), 1));
    painter.setBrush(qcolor(dark ? withAlpha(slate800, 0.6) : slate50));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);

    double x = kPillPaddingH;
    const double mid = height() / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(m_keyLoaded ? green : amber));
    painter.drawEllipse(QRectF(x, mid - kDot / 2.0, kDot, kDot));
    // The label starts at 10 + 6 + 6 = 22.
    x += kDot + kDotGap;

    const QString label = m_label + QStringLiteral(": ");
    painter.setFont(systemPillFont(this, 400));
    painter.setPen(qcolor(panel_parts::mutedColor(dark)));
    const QFontMetrics labelMetrics(painter.font());
    painter.drawText(QRectF(x, 0, labelMetrics.horizontalAdvance(label) + 1, height()),
        Qt::AlignVCenter | Qt::AlignLeft, label);
    x += labelMetrics.horizontalAdvance(label);

    painter.setFont(systemPillFont(this, 600));
    // Independent of the dot: the dot tells of the key, this colour of the value, so a loaded key
    // with an empty value shows a green dot beside an amber text.
    painter.setPen(qcolor(m_value.isEmpty() ? amber : (dark ? slate200 : slate800)));
    painter.drawText(
        QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, shownValue(m_value));
}

SystemInfoStrip::SystemInfoStrip(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);
    m_pillRow = new QWidget(this);
    // A plain QBoxLayout, because resizeEvent() casts to it and turns its direction.
    auto* pills = new QBoxLayout(QBoxLayout::LeftToRight, m_pillRow);
    pills->setContentsMargins(0, 0, 0, 0);
    pills->setSpacing(8);
    m_pills[0] = new SystemInfoPill(QStringLiteral("Detection"), m_pillRow);
    m_pills[1] = new SystemInfoPill(QStringLiteral("Transcription"), m_pillRow);
    pills->addWidget(m_pills[0], 0, Qt::AlignLeft);
    pills->addWidget(m_pills[1], 0, Qt::AlignLeft);
    pills->addStretch(1);
    layout->addWidget(m_pillRow);
    m_subscription = container.listen(adminSystemInfoProvider, this, [this] { refresh(); });
    refresh();
    restyle();
    AppThemeApplier::onThemeApplied(this, [this] { restyle(); });
}

SystemInfoStrip::~SystemInfoStrip() = default;

// isVisible() is also false while a parent is hidden, so the text is empty until the strip itself
// is on screen.
QString SystemInfoStrip::statusText() const
{
    return m_status->isVisible() ? m_status->text() : QString();
}

void SystemInfoStrip::refresh()
{
    const AsyncValue<SystemInfo> value = m_container.read(adminSystemInfoProvider).state();
    const SystemInfo* info = value.valueOrNull();
    // Either the status line or the pill row shows, not both. A value wins over an error, whose
    // text appears only when there is no value to show.
    m_status->setVisible(!info);
    m_pillRow->setVisible(info);
    if (!info) {
        m_status->setText(value.hasError() ? QStringLiteral("System info unavailable")
                                           : QStringLiteral("Loading system info…"));
        return;
    }
    m_pills[0]->setValue(info->geminiModel, info->geminiKeyLoaded);
    m_pills[1]->setValue(info->deepgramModel, info->deepgramKeyLoaded);
    const QString tip
        = QStringLiteral("Env: ") + info->appEnv + QStringLiteral(" · SSM: ") + info->ssmPath;
    m_pills[0]->setToolTip(tip);
    m_pills[1]->setToolTip(tip);
}

void SystemInfoStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Side by side while both fit, else one under the other.
    auto* pills = static_cast<QBoxLayout*>(m_pillRow->layout());
    // The 8 repeats the spacing of the row. Pills of 180 and 200 need 388 px: at 388 they stand
    // side by side, at 387 one under the other.
    const int needed = m_pills[0]->sizeHint().width() + 8 + m_pills[1]->sizeHint().width();
    pills->setDirection(needed <= width() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void SystemInfoStrip::changeEvent(QEvent* event)
{
    // restyle() sets the style of a child label, so it does not send this widget another
    // StyleChange.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

void SystemInfoStrip::restyle()
{
    TextScale::applyStyle(m_status,
        AppTypography::caption(
            {.fontSize = 12, .color = panel_parts::mutedColor(AppThemeApplier::isDark(this))}));
}
