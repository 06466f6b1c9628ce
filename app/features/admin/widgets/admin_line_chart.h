#pragma once

#include "features/admin/models/admin_events_figures.h"

#include <QWidget>
#include <functional>

class QChart;
class QChartView;
class QGraphicsSimpleTextItem;
class QLabel;
class QLineSeries;
class QStackedLayout;
class ChartTooltipItem;

// One line chart of the events dashboard, drawn from a LineChartModel with Qt Charts: grid lines
// below the data, reference lines and deploy markers above it as series of their own, y labels
// from the model's unit on the values themselves, HH:MM every quarter of the span, no x grid
// and no plot frame. A model with an empty caption shows the caption instead.
class AdminLineChart : public QWidget {
    Q_OBJECT
public:
    // The tooltip line of a hovered point: text and colour.
    struct TipLine {
        QString text;
        QRgb color;
    };
    using Tooltip = std::function<QList<TipLine>(const admin_events::ChartLine&, const QPointF&)>;

    AdminLineChart(int heightPx, Tooltip tooltip, QWidget* parent = nullptr);
    ~AdminLineChart() override;

    void setModel(const admin_events::LineChartModel& model, bool dark);
    const admin_events::LineChartModel& model() const { return m_model; }

    QChart* chart() const { return m_chart; }
    QChartView* chartView() const { return m_view; }
    QLabel* captionLabel() const { return m_caption; }
    bool showsCaption() const;
    // The data series, in the model's line order.
    QList<QLineSeries*> dataSeries() const { return m_dataSeries; }
    // Shows the tooltip of a point of a data line, as hovering it does.
    void showTooltip(int line, const QPointF& point);
    QStringList tooltipLines() const;

private:
    void rebuild();
    void placeLabels();

    admin_events::LineChartModel m_model;
    bool m_dark = false;
    Tooltip m_tooltip;
    QStackedLayout* m_stack = nullptr;
    QChartView* m_view = nullptr;
    QChart* m_chart = nullptr;
    QLabel* m_caption = nullptr;
    QList<QLineSeries*> m_dataSeries;
    QList<QPair<QGraphicsSimpleTextItem*, admin_events::ChartRule>> m_ruleLabels;
    ChartTooltipItem* m_tip = nullptr;
};
