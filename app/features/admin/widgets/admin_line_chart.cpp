/*
 * Draws an admin line chart with Qt Charts: data lines with optional fills, horizontal and
 * vertical rules with labels, two labelled axes and a hover box. setModel() stores the model and
 * theme and rebuilds the whole scene when either changed. A model with a caption for the empty
 * case shows that text in place of the chart. Rule labels and the hover box are plain graphics
 * items on the chart, so their positions are computed by hand from chart values, and the labels
 * are placed again whenever the plot area changes.
 */
#include "features/admin/widgets/admin_line_chart.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/text_scale.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QGraphicsItem>
#include <QGraphicsLayout>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QStackedLayout>
#include <cmath>

using namespace AppColors;
using admin_events::ChartLine;
using admin_events::ChartRule;

// The hover box: radius 4, inset 16 by 8, 16 from the point, at most 120 wide, kept inside the
// chart; black at 87 % in the dark theme, white in the light one.
class ChartTooltipItem : public QGraphicsItem {
public:
    explicit ChartTooltipItem(QChart* chart)
        : QGraphicsItem(chart)
        , m_chart(chart)
    {
        // Above the rule labels, which sit at 100.
        setZValue(1000);
        hide();
    }

    void show(const QPointF& anchor, const QList<AdminLineChart::TipLine>& lines, bool dark,
        const QFont& font)
    {
        // Qt requires this before boundingRect() changes, so that the scene's index and the old
        // area's repaint stay right.
        prepareGeometryChange();
        m_lines = lines;
        m_dark = dark;
        m_font = font;
        const QFontMetricsF metrics(font);
        // The widest single row decides the width; a line's text may hold several rows separated
        // by newlines.
        double width = 0;
        for (const AdminLineChart::TipLine& line : lines) {
            for (const QString& part : line.text.split(QLatin1Char('\n')))
                width = std::max(width, metrics.horizontalAdvance(part));
        }
        int rows = 0;
        for (const AdminLineChart::TipLine& line : lines)
            rows += int(line.text.count(QLatin1Char('\n'))) + 1;
        // The 32 is the inset of 16 on both sides, which leaves at most 88 for text. A row 60 wide
        // gives a box of 92; one 200 wide gives 120 and is elided in paint().
        const double textWidth = std::min(width, 120.0 - 32);
        m_box = QRectF(0, 0, textWidth + 32, rows * metrics.height() + 16);
        const QRectF area = m_chart->plotArea();
        // Centred above the point at first. If that sticks out over the top it goes below: with
        // the point at y 40, a box 48 high and the plot starting at 4, the top would be -24, so it
        // becomes 56.
        QPointF at(anchor.x() - m_box.width() / 2, anchor.y() - 16 - m_box.height());
        if (at.y() < area.top())
            at.setY(anchor.y() + 16);
        // The outer max makes the left and top edges win when the box is larger than the plot.
        at.setX(std::max(area.left(), std::min(at.x(), area.right() - m_box.width())));
        at.setY(std::max(area.top(), std::min(at.y(), area.bottom() - m_box.height())));
        setPos(at);
        QGraphicsItem::show();
        update();
    }

    QStringList texts() const
    {
        QStringList out;
        for (const AdminLineChart::TipLine& line : m_lines)
            out.append(line.text);
        return out;
    }

    QRectF boundingRect() const override { return m_box; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(qcolor(m_dark ? withAlpha(black, 0.87) : white));
        painter->drawRoundedRect(m_box, 4, 4);
        painter->setFont(m_font);
        const QFontMetricsF metrics(m_font);
        // Starts at the upper inset and moves down one row height per part, matching the rows
        // counted in show().
        double y = 8;
        for (const AdminLineChart::TipLine& line : m_lines) {
            painter->setPen(qcolor(line.color));
            for (const QString& part : line.text.split(QLatin1Char('\n'))) {
                painter->drawText(QRectF(16, y, m_box.width() - 32, metrics.height()),
                    Qt::AlignCenter, metrics.elidedText(part, Qt::ElideRight, m_box.width() - 32));
                y += metrics.height();
            }
        }
    }

private:
    QChart* m_chart;
    QList<AdminLineChart::TipLine> m_lines;
    QRectF m_box;
    QFont m_font;
    bool m_dark = false;
};

namespace {

QPen penOf(QRgb color, double width, const QList<double>& dash)
{
    QPen pen(qcolor(color));
    pen.setWidthF(width);
    // Qt's default square cap would lengthen each dash by half the pen width at both ends and
    // narrow the gaps.
    pen.setCapStyle(Qt::FlatCap);
    if (!dash.isEmpty()) {
        // Qt's dash pattern counts in pen widths.
        QList<qreal> pattern;
        // A dash of 4 with a 2 wide pen becomes 2 units. The floor of 0.1 prevents a division by
        // zero for a pen of width 0.
        for (const double d : dash)
            pattern.append(d / std::max(width, 0.1));
        pen.setDashPattern(pattern);
    }
    return pen;
}

QCategoryAxis* labelledAxis(const QList<double>& values, double min, double max,
    const std::function<QString(double)>& text, QRgb color, const QFont& font)
{
    auto* axis = new QCategoryAxis;
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setGridLineVisible(false);
    axis->setLineVisible(false);
    axis->setLabelsColor(qcolor(color));
    axis->setLabelsFont(font);
    // The floor keeps the offset below from vanishing when min and max are equal.
    const double span = std::max(max - min, 1e-9);
    // The first category starts a hair below min, so a label exactly at min does not end a
    // category of zero width. With a span of 100 the offset is 1e-7, far too small to see.
    axis->setStartValue(min - span * 1e-9);
    axis->setRange(min, max);
    // A label that says what the one before it said tells nothing new (two ticks within one
    // minute, two amounts that round alike): only the first of them is shown.
    QStringList seen;
    // The values need to ascend: QCategoryAxis ignores an appended value that is not above the
    // previous one.
    for (const double value : values) {
        const QString label = text(value);
        if (seen.contains(label))
            continue;
        seen.append(label);
        axis->append(label, value);
    }
    return axis;
}

} // namespace

AdminLineChart::AdminLineChart(int heightPx, Tooltip tooltip, QWidget* parent)
    : QWidget(parent)
    , m_tooltip(std::move(tooltip))
{
    setFixedHeight(heightPx);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_chart = new QChart;
    m_chart->legend()->hide();
    m_chart->setBackgroundVisible(false);
    m_chart->setPlotAreaBackgroundVisible(false);
    m_chart->setBackgroundRoundness(0);
    // Room on the right for the last time label, which is centred on the plot's edge.
    m_chart->setMargins(QMargins(0, 4, 20, 0));
    m_chart->layout()->setContentsMargins(0, 0, 0, 0);
    m_chart->setAnimationOptions(QChart::SeriesAnimations);
    m_chart->setAnimationDuration(150);
    m_chart->setAnimationEasingCurve(QEasingCurve(QEasingCurve::Linear));
    // The view takes ownership of the chart, and the hover box created below belongs to the chart
    // as its child item.
    m_view = new QChartView(m_chart, this);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setStyleSheet(QStringLiteral("background: transparent;"));
    m_view->setMouseTracking(true);
    m_tip = new ChartTooltipItem(m_chart);
    m_caption = new QLabel(this);
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setWordWrap(true);
    m_stack->addWidget(m_view);
    m_stack->addWidget(m_caption);
    // Chart values map to different positions once the layout settles or the widget is resized, so
    // the rule labels must follow.
    connect(m_chart, &QChart::plotAreaChanged, this, [this] { placeLabels(); });
}

AdminLineChart::~AdminLineChart() = default;

bool AdminLineChart::showsCaption() const
{
    return m_stack->currentWidget() == m_caption;
}

void AdminLineChart::setModel(const admin_events::LineChartModel& model, bool dark)
{
    // An unchanged model and theme keep the scene, with its hover box and without a new animation.
    // The last condition lets the first call through even when the model equals the default one,
    // because nothing has been built yet.
    if (model == m_model && dark == m_dark && (m_chart->series().size() > 0 || showsCaption()))
        return;
    m_model = model;
    m_dark = dark;
    rebuild();
}

void AdminLineChart::rebuild()
{
    const admin_events::PageColors colors = admin_events::pageColors(m_dark);
    TextScale::applyStyle(m_caption, AppTypography::caption({.color = colors.secondaryText}));
    m_caption->setText(m_model.emptyCaption);
    m_tip->hide();
    // The labels are chart items, not series, so removeAllSeries() would leave them behind.
    for (auto& [item, rule] : m_ruleLabels)
        delete item;
    m_ruleLabels.clear();
    // Emptied before removeAllSeries() deletes the series this list refers to.
    m_dataSeries.clear();
    // A series still moving holds an animation that takes one more step after the series is
    // gone (a theme switch or a poll right after the last change): stop them all first.
    const QChart::AnimationOptions animations = m_chart->animationOptions();
    m_chart->setAnimationOptions(QChart::NoAnimation);
    m_chart->removeAllSeries();
    m_chart->setAnimationOptions(animations);
    for (QAbstractAxis* axis : m_chart->axes()) {
        m_chart->removeAxis(axis);
        // removeAxis() hands ownership back to the caller, so without this each rebuild would leak
        // both axes.
        delete axis;
    }
    // The old content is already gone here, so the hidden chart keeps no outdated series while the
    // caption is shown.
    if (!m_model.emptyCaption.isEmpty()) {
        m_stack->setCurrentWidget(m_caption);
        return;
    }
    m_stack->setCurrentWidget(m_view);

    const double scale = TextScale::scaleFor(this);
    const QFont axisFont = AppTypography::caption({.fontSize = 10}).toFont(scale);
    const admin_events::LineChartModel& m = m_model;
    auto* xAxis = labelledAxis(
        m.xLabelValues(), m.minX, m.maxX, [](double x) { return admin_events::hhmm(x); },
        colors.secondaryText, axisFont);
    auto* yAxis = labelledAxis(
        m.yLabelValues(), m.minY, m.maxY,
        [unit = m.unit](double y) { return admin_events::formatYTick(unit, y); },
        colors.secondaryText, axisFont);
    m_chart->addAxis(xAxis, Qt::AlignBottom);
    m_chart->addAxis(yAxis, Qt::AlignLeft);

    // The order matters: a series can be attached to an axis only once both belong to the chart,
    // which is also why the axes are added above.
    const auto attach = [&](QAbstractSeries* series) {
        m_chart->addSeries(series);
        series->attachAxis(xAxis);
        series->attachAxis(yAxis);
    };
    const auto addRule = [&](const ChartRule& rule) {
        auto* series = new QLineSeries;
        // A rule is a series of two points across the full range: a horizontal one at 5 runs from
        // (minX, 5) to (maxX, 5).
        if (rule.direction == ChartRule::Direction::horizontal)
            series->append({QPointF(m.minX, rule.at), QPointF(m.maxX, rule.at)});
        else
            series->append({QPointF(rule.at, m.minY), QPointF(rule.at, m.maxY)});
        series->setPen(penOf(rule.color, rule.width, rule.dash));
        attach(series);
        if (!rule.label.isEmpty()) {
            auto* label = new QGraphicsSimpleTextItem(rule.label, m_chart);
            label->setFont(AppTypography::caption({.fontSize = rule.labelSize}).toFont(scale));
            label->setBrush(qcolor(rule.labelColor));
            label->setZValue(100);
            m_ruleLabels.append({label, rule});
        }
    };
    // Series added later are drawn over earlier ones, so the rules are added in two passes, around
    // the data lines.
    for (const ChartRule& rule : m.rules) {
        if (!rule.aboveData)
            addRule(rule);
    }
    for (int i = 0; i < m.lines.size(); ++i) {
        const ChartLine& line = m.lines[i];
        auto* series = new QLineSeries;
        series->setName(line.name);
        series->append(line.points);
        series->setPen(penOf(line.color, line.width, {}));
        m_dataSeries.append(series);
        // Captures the index instead of the line, and showTooltip() looks it up in the current
        // model after a range check.
        const auto hover = [this, i](const QPointF& point, bool state) {
            if (state)
                showTooltip(i, point);
            else
                m_tip->hide();
        };
        if (line.fill) {
            auto* area = new QAreaSeries(series);
            // The line is only the area's upper edge and is never added to the chart itself. As
            // the area's child it is deleted along with it in the next rebuild.
            series->setParent(area);
            area->setName(line.name);
            area->setPen(penOf(line.color, line.width, {}));
            area->setBrush(qcolor(*line.fill));
            connect(area, &QAreaSeries::hovered, this, hover);
            attach(area);
        } else {
            connect(series, &QLineSeries::hovered, this, hover);
            attach(series);
        }
    }
    for (const ChartRule& rule : m.rules) {
        if (rule.aboveData)
            addRule(rule);
    }
    // Needed in addition to the signal, which does not fire when the new axes leave the plot area
    // as it was.
    placeLabels();
}

void AdminLineChart::placeLabels()
{
    for (auto& [item, rule] : m_ruleLabels) {
        const QRectF box = item->boundingRect();
        QPointF top;
        if (rule.direction == ChartRule::Direction::horizontal) {
            // At the line's right end, 4 in from it and 2 above.
            top = m_chart->mapToPosition(QPointF(m_model.maxX, rule.at));
            // With the line's end at (300, 80) and a label 30 wide and 12 high, the label goes to
            // (266, 66).
            item->setPos(top.x() - 4 - box.width(), top.y() - 2 - box.height());
        } else {
            // At the marker's top, 2 to the right of it and 2 above the plot.
            top = m_chart->mapToPosition(QPointF(rule.at, m_model.maxY));
            item->setPos(top.x() + 2, top.y() + 2);
        }
        // Hides the label of a rule outside the visible range. The spare pixel at the sides and
        // bottom absorbs rounding; upwards the tolerance is the label's height plus 4, so 16 for a
        // label 12 high.
        item->setVisible(m_chart->plotArea().adjusted(-1, -box.height() - 4, 1, 1).contains(top));
    }
}

void AdminLineChart::showTooltip(int line, const QPointF& point)
{
    // The tooltip callback is optional; without one, hovering shows nothing.
    if (line < 0 || line >= m_model.lines.size() || !m_tooltip)
        return;
    const QList<TipLine> lines = m_tooltip(m_model.lines[line], point);
    // By returning no lines the callback declines to open a box for this point.
    if (lines.isEmpty())
        return;
    const QFont font = AppTypography::caption({.fontSize = 12, .fontWeight = 500})
                           .toFont(TextScale::scaleFor(this));
    // mapToPosition() answers in the chart's coordinates, which is what the box needs as the
    // chart's child item.
    m_tip->show(m_chart->mapToPosition(point), lines, m_dark, font);
}

QStringList AdminLineChart::tooltipLines() const
{
    // Visibility decides, because a hidden box still holds the lines it showed last.
    return m_tip->isVisible() ? m_tip->texts() : QStringList();
}
