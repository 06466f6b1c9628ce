/*
 * Draws and drives the studio's small controls: the tab strip, the export, generate and icon
 * buttons, and the day stepper. Measuring and painting take their fonts through fontOf, so size
 * hints and drawn text follow the same text scale. An empty callback is what marks an export or
 * icon button as having no action and dims it. The tab strip computes its rectangles afresh for
 * painting, hit testing and size queries, so the three agree. The day stepper never changes its
 * own count: it reports the wished one, and its owner builds a new stepper to show it.
 */
#include "features/studio/widgets/studio_controls.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "core/ui/icon_assets.h"
#include "core/ui/text_scale.h"
#include "features/studio/models/studio_text.h"
#include "features/studio/widgets/studio_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <limits>

using namespace AppColors;

namespace {

constexpr auto kSaveIcon = "assets/images/icons/mingcute--save-line.svg";
constexpr auto kMinusIcon = "assets/images/icons/mingcute--minimize-fill.svg";
constexpr auto kPlusIcon = "assets/images/icons/mingcute--add-fill.svg";

// The scale is looked up for the widget at the time of the call, so sizeHint and paintEvent must
// both come through here to stay in step.
QFont fontOf(const QWidget* widget, const TextStyle& style)
{
    return style.toFont(TextScale::scaleFor(widget));
}

QRgb greyLabel(bool dark)
{
    return dark ? slate400 : slate500;
}

} // namespace

// ---- StudioTabBar -------------------------------------------------------------------------

StudioTabBar::StudioTabBar(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StudioTabBar::setParams(Params params)
{
    // The new params can change the ready dots and with them the tab widths, so the layout is told
    // to ask for the size again as well as to repaint.
    m_params = std::move(params);
    updateGeometry();
    update();
}

QList<StudioPanel> StudioTabBar::tabs()
{
    return {StudioPanel::quotes, StudioPanel::devotional, StudioPanel::summary,
        StudioPanel::bibleStudy};
}

QString StudioTabBar::labelFor(StudioPanel panel)
{
    return panel.label();
}

QList<QRectF> StudioTabBar::layoutTabs() const
{
    // Laid out narrower than one row, the tabs go on over as many rows as they need.
    return layoutTabs(width() > 0 ? double(width()) : std::numeric_limits<double>::max());
}

QList<QRectF> StudioTabBar::layoutTabs(double barWidth) const
{
    // This must be the font paintEvent draws with; otherwise the measured widths would not fit the
    // labels.
    const QFont font = fontOf(this, AppTypography::label({.fontSize = 13, .fontWeight = 600}));
    const QFontMetricsF metrics(font);
    constexpr double kInset = 4;
    // One row is the bar less the inset above and below: 34 - 2 * 4 = 26 px. A second row starts
    // at 4 + 26 + 4 = 34.
    const double rowHeight = kHeight - 2 * kInset;
    QList<QRectF> rects;
    double x = kInset;
    double y = kInset;
    for (const StudioPanel panel : tabs()) {
        // A ready tab is wider by its dot and the 6 px after it, so a panel becoming ready can
        // push later tabs onto another row.
        const double dot = m_params.ready.contains(panel) ? kDot + 6 : 0;
        // The 24 is 12 px of padding on either side. A label 50 px wide with a dot gives 50 + 12 +
        // 24 = 86, so the first tab spans 4 to 90 and the next starts at 94.
        double width = metrics.horizontalAdvance(labelFor(panel)) + dot + 24;
        // The first tab of a row never wraps, however wide it is; without the test on x it would
        // leave an empty row behind. The wrap is decided on the full width, before the width is
        // cut down to the bar.
        if (x > kInset && x + width + kInset > barWidth) {
            x = kInset;
            y += rowHeight + kGap;
        }
        // A tab wider than the whole bar keeps to it; its label is elided.
        width = std::min(width, std::max(0.0, barWidth - 2 * kInset));
        rects.append(QRectF(x, y, width, rowHeight));
        x += width + kGap;
    }
    return rects;
}

QRectF StudioTabBar::tabRect(StudioPanel panel) const
{
    // The rectangles stand in the order of tabs(). For a panel without a tab indexOf gives -1, and
    // value() then returns an empty rectangle.
    return layoutTabs().value(int(tabs().indexOf(panel)));
}

QList<StudioPanel> StudioTabBar::cutTabs() const
{
    // Compares the present layout with an unlimited one, tab by tab: a tab narrower than its
    // natural width has an elided label. Both lists hold one rectangle per tab in the same order,
    // so one index serves both.
    const QList<QRectF> shown = layoutTabs();
    const QList<QRectF> whole = layoutTabs(std::numeric_limits<double>::max());
    // Half a pixel of slack on each side keeps fractional text widths from counting as a cut.
    const QRectF bar = QRectF(rect()).adjusted(-0.5, -0.5, 0.5, 0.5);
    QList<StudioPanel> cut;
    for (int i = 0; i < shown.size(); ++i) {
        if (shown[i].width() + 0.5 < whole[i].width() || !bar.contains(shown[i]))
            cut.append(tabs()[i]);
    }
    return cut;
}

QSize StudioTabBar::sizeHint() const
{
    // Asks for the unlimited layout, so the hint does not depend on the present width. The last
    // tab is the rightmost in a single row, and 4 px of inset follow it.
    const QList<QRectF> rects = layoutTabs(std::numeric_limits<double>::max());
    return {int(std::ceil(rects.last().right() + 4)), int(kHeight)};
}

int StudioTabBar::heightForWidth(int width) const
{
    // The last tab is on the lowest row. One row gives 4 + 26 + 4 = 34, the same as kHeight; two
    // rows give 34 + 26 + 4 = 64.
    const QList<QRectF> rects = layoutTabs(double(width));
    return int(std::ceil(rects.last().bottom() + 4));
}

void StudioTabBar::paintEvent(QPaintEvent*)
{
    const bool dark = m_params.dark;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts the 1 px border on whole pixels and keeps it inside the widget.
    const QRectF strip = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(qcolor(dark ? slate700 : slate200), 1));
    painter.setBrush(qcolor(dark ? slate900 : white));
    painter.drawRoundedRect(strip, 10, 10);
    const QFont font = fontOf(this, AppTypography::label({.fontSize = 13, .fontWeight = 600}));
    painter.setFont(font);
    const QList<QRectF> rects = layoutTabs();
    const QList<StudioPanel> panels = tabs();
    // Application has no tab of its own, so the quotes tab is lit for it.
    const StudioPanel active = m_params.active == StudioPanel::application
        ? StudioPanel(StudioPanel::quotes)
        : m_params.active;
    for (int i = 0; i < panels.size(); ++i) {
        const QRectF tab = rects[i];
        const bool isActive = panels[i] == active;
        if (isActive) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(qcolor(sky));
            painter.drawRoundedRect(tab, 7, 7);
        }
        // The label starts after the padding and, on a ready tab, after the dot: 12 + 6 + 6 = 24
        // px from the tab's left edge. These steps repeat the sums in layoutTabs and must change
        // with them.
        double x = tab.left() + 12;
        if (m_params.ready.contains(panels[i])) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(qcolor(isActive ? white : green));
            painter.drawEllipse(QRectF(x, tab.center().y() - kDot / 2, kDot, kDot));
            x += kDot + 6;
        }
        painter.setPen(qcolor(isActive ? white : greyLabel(dark)));
        // The width left for the label is held at zero or more, since a very narrow tab could
        // otherwise give a negative one. The same width is the limit for the elision.
        const QRectF label(x, tab.top(), std::max(0.0, tab.right() - 12 - x), tab.height());
        painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetricsF(font).elidedText(labelFor(panels[i]), Qt::ElideRight, label.width()));
    }
}

void StudioTabBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QList<QRectF> rects = layoutTabs();
    for (int i = 0; i < rects.size(); ++i) {
        // A release in the gaps or on the inset selects nothing. A release on the tab that is
        // already active is reported too. The loop ends after the callback, because the callback
        // may have replaced the params the rectangles came from.
        if (rects[i].contains(event->position()) && m_params.onSelect) {
            m_params.onSelect(tabs()[i]);
            return;
        }
    }
}

// ---- StudioExportButton -------------------------------------------------------------------

StudioExportButton::StudioExportButton(Params params, QWidget* parent)
    : QAbstractButton(parent)
    , m_params(std::move(params))
{
    setText(m_params.label);
    setToolTip(m_params.label);
    setFocusPolicy(Qt::NoFocus);
    // The params cannot change after construction, so the cursor is chosen once.
    setCursor(hasAction() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A button without an action is not disabled in Qt's sense and still emits clicked, so the
    // empty callback has to be tested here.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_params.onTap)
            m_params.onTap();
    });
}

QSize StudioExportButton::sizeHint() const
{
    const QFontMetrics metrics(
        fontOf(this, AppTypography::label({.fontSize = 13, .fontWeight = 600})));
    // Padding, icon, gap, label, padding: a label 30 px wide gives 12 + 16 + 6 + 30 + 12 = 76.
    // paintEvent places the icon at 12 and the label at 34 from the same numbers.
    return {12 + 16 + 6 + metrics.horizontalAdvance(m_params.label) + 12, kHeight};
}

void StudioExportButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void StudioExportButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void StudioExportButton::paintEvent(QPaintEvent*)
{
    const bool dark = m_params.dark;
    const bool enabled = hasAction();
    const QRgb labelColor = StudioPalette::mainText(dark);
    QRgb border = dark ? slate600 : slate300;
    // A subtle button has a fainter border but a filled ground and a stronger icon; the dimming
    // for a missing action comes afterwards, on top of these choices.
    if (m_params.subtle)
        border = withAlpha(border, 0.6);
    QRgb icon = m_params.subtle ? labelColor : greyLabel(dark);
    QRgb text = labelColor;
    if (!enabled) {
        border = dimmed(border);
        icon = dimmed(icon);
        text = dimmed(text);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRgb fill = m_params.subtle ? StudioPalette::panelFill(dark) : transparent;
    // The hover tint is laid over the panel's fill even where the resting fill is transparent, so
    // a plain button also has a ground to be tinted against. A button without an action ignores
    // the hover.
    if (enabled && m_hovered)
        fill = over(withAlpha(sky, 0.10), m_params.subtle ? fill : StudioPalette::panelFill(dark));
    painter.setPen(QPen(qcolor(border), 1));
    painter.setBrush(qcolor(fill));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const double iconSize = 16;
    AppIcon::paintIcon(painter, QRectF(12, (height() - iconSize) / 2, iconSize, iconSize),
        m_params.iconAsset, icon, devicePixelRatioF());
    painter.setFont(fontOf(this, AppTypography::label({.fontSize = 13, .fontWeight = 600})));
    painter.setPen(qcolor(text));
    painter.drawText(QRectF(12 + iconSize + 6, 0, width() - 12 - iconSize - 6, height()),
        Qt::AlignVCenter | Qt::AlignLeft, m_params.label);
}

// ---- StudioExportBar ----------------------------------------------------------------------

StudioExportBar::StudioExportBar(Params params, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGap);
    // The handlers are moved out of params. One that is empty stays empty, so its button is shown
    // dimmed rather than left out.
    m_pdf = new StudioExportButton({.label = QStringLiteral("PDF"),
                                       .iconAsset = QString::fromLatin1(kSaveIcon),
                                       .onTap = std::move(params.onPdf),
                                       .dark = params.dark},
        this);
    m_word = new StudioExportButton({.label = QStringLiteral("Word"),
                                        .iconAsset = QString::fromLatin1(kSaveIcon),
                                        .onTap = std::move(params.onWord),
                                        .dark = params.dark},
        this);
    m_all = new StudioExportButton({.label = QStringLiteral("Export all"),
                                       .iconAsset = QString::fromLatin1(IconAssets::kUpload),
                                       .onTap = std::move(params.onExportAll),
                                       .subtle = true,
                                       .dark = params.dark},
        this);
    row->addWidget(m_pdf);
    row->addWidget(m_word);
    row->addWidget(m_all);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// ---- StudioGenerateButton -----------------------------------------------------------------

StudioGenerateButton::StudioGenerateButton(
    const QString& label, std::function<void()> onPressed, bool large, QWidget* parent)
    : QAbstractButton(parent)
    , m_large(large)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without a handler nothing is connected: the button looks the same and a click has no effect.
    if (onPressed)
        connect(this, &QAbstractButton::clicked, this, std::move(onPressed));
}

QFont StudioGenerateButton::labelFont() const
{
    return fontOf(
        this, AppTypography::label({.fontSize = m_large ? 14.0 : 13.0, .fontWeight = 800}));
}

QSize StudioGenerateButton::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    const int padX = m_large ? 24 : 14;
    const int padY = m_large ? 12 : 7;
    // A text 100 px wide and 18 px high gives 148 by 42 for the large button and 128 by 32 for the
    // compact one.
    return {metrics.horizontalAdvance(text()) + 2 * padX, metrics.height() + 2 * padY};
}

void StudioGenerateButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(isDown() ? lerp(sky, black, 0.12) : sky));
    painter.drawRoundedRect(QRectF(rect()), m_large ? 12 : 9, m_large ? 12 : 9);
    painter.setFont(labelFont());
    painter.setPen(qcolor(white));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- StudioIconButton ---------------------------------------------------------------------

StudioIconButton::StudioIconButton(Params params, QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setParams(std::move(params));
    // Connected once; the lambda reads m_params at the time of the click, so a later setParams
    // changes the action without a new connection.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_params.onTap)
            m_params.onTap();
    });
}

void StudioIconButton::setParams(Params params)
{
    m_params = std::move(params);
    setToolTip(m_params.tooltip);
    // Unlike the export button this one can gain or lose its action, so the cursor and fixed size
    // are set again with each change of params.
    setCursor(hasAction() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFixedSize(m_params.target, m_params.target);
    update();
}

void StudioIconButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void StudioIconButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void StudioIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasAction() && m_hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(withAlpha(m_params.dark ? white : black, 0.06)));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QRgb color = hasAction() ? m_params.color : dimmed(m_params.color);
    const double size = m_params.iconSize;
    // The icon is centred in the target: 14 px in 28 leaves 7 px on each side.
    AppIcon::paintIcon(painter, QRectF((width() - size) / 2, (height() - size) / 2, size, size),
        m_params.iconAsset, color, devicePixelRatioF());
}

// ---- StudioDaySelector --------------------------------------------------------------------

StudioDaySelector::StudioDaySelector(
    int days, std::function<void(int)> onChanged, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_days(days)
    , m_dark(dark)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(0);
    const QRgb icon = StudioPalette::mainText(dark);
    std::function<void()> less;
    std::function<void()> more;
    // The limits are kept by leaving a callback empty: at 1 day there is no minus action and at 7
    // no plus action, and the button dims itself. At 3 days minus reports 2 and plus reports 4.
    // The count is captured by value, so further clicks on the same selector report the same
    // number.
    if (days > 1 && onChanged)
        less = [onChanged, days] { onChanged(days - 1); };
    if (days < 7 && onChanged)
        more = [onChanged, days] { onChanged(days + 1); };
    m_minus = new StudioIconButton({.iconAsset = QString::fromLatin1(kMinusIcon),
                                       .tooltip = QStringLiteral("One fewer day"),
                                       .onTap = std::move(less),
                                       .color = icon,
                                       .dark = dark},
        this);
    m_count = new QLabel(countText(), this);
    m_count->setAlignment(Qt::AlignCenter);
    // A floor for the width, so short counts do not draw the two buttons together.
    m_count->setMinimumWidth(48);
    TextScale::applyStyle(m_count,
        AppTypography::label(
            {.fontSize = 13, .fontWeight = 700, .color = StudioPalette::mainText(dark)}));
    m_plus = new StudioIconButton({.iconAsset = QString::fromLatin1(kPlusIcon),
                                      .tooltip = QStringLiteral("One more day"),
                                      .onTap = std::move(more),
                                      .color = icon,
                                      .dark = dark},
        this);
    row->addWidget(m_minus);
    row->addWidget(m_count);
    row->addWidget(m_plus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString StudioDaySelector::countText() const
{
    return StudioText::dayCount(m_days);
}

void StudioDaySelector::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(StudioPalette::cardBorder(m_dark)), 1));
    painter.setBrush(qcolor(StudioPalette::cardFill(m_dark)));
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height as the radius makes the ends full half circles at whatever height the row
    // takes.
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
}
