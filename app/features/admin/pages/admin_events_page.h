/*
 * Declares the dashboard widget as a set of plain pointers to child widgets, which start out null,
 * plus the little state it keeps itself: a container reference, a threshold, a range and two
 * flags. The part classes in admin_events_page and the Qt classes are forward declared, so
 * including this header doesn't pull in their definitions. Accessors that just hand back a member
 * are therefore inline, while those that have to look inside a part are defined where the full
 * types are known.
 */
#pragma once

#include "features/admin/models/admin_models.h"
#include "platform/state/provider_container.h"

#include <QPointer>
#include <QWidget>

class AdminLineChart;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QVBoxLayout;

namespace admin_events_page {
class StatCardWidget;
class ChartPanel;
class ChartRow;
class DistributionPanel;
class FeedSection;
class LegendRow;
} // namespace admin_events_page

// The administrators' dashboard of the service's events at "/admin/events": header with the
// user filter, range pills, five statistic cards, the latency, overhead, volume, failure-rate
// and distribution panels, and the live feed.
class AdminEventsPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminEventsPage(ProviderContainer& container, QWidget* parent = nullptr);
    ~AdminEventsPage() override;

    // What a test looks at.
    QPushButton* rangePill(int index) const { return m_pills.value(index); }
    QPushButton* userButton() const { return m_userButton; }
    QPushButton* refreshButton() const { return m_refresh; }
    QLabel* updatedLabel() const { return m_updated; }
    QLabel* statsMessage() const { return m_statsMessage; }
    bool statsShowCards() const;
    QStringList statCardTexts(int index) const;
    QWidget* chartAreaContent() const;
    QLabel* chartError() const { return m_chartError; }
    AdminLineChart* detectLatencyChart() const;
    AdminLineChart* overheadChart() const;
    AdminLineChart* volumeChart() const;
    AdminLineChart* failureRateChart() const;
    QWidget* volumeLegendChip(int index) const;
    QWidget* failureLegendChip(int index) const;
    QWidget* latencyLegendChip(int index) const;
    QSlider* thresholdSlider() const;
    QStringList distributionTexts() const;
    QStringList distributionLabelsShown() const;
    QString latencyNote() const;
    QString overheadNote() const;
    QWidget* feedHeader() const;
    QPushButton* resumeButton() const;
    QListView* feedList() const;
    QLabel* feedEmptyLabel() const;
    QLabel* feedCountLabel() const;
    QWidget* userPicker() const { return m_userPicker; }
    QWidget* detailsDialog() const;
    QScrollArea* scrollArea() const { return m_scroll; }

    int threshold() const { return m_threshold; }
    bool feedExpanded() const { return m_feedExpanded; }

    void pickUser();
    void setThreshold(int thresholdMs);
    void toggleFeed();

protected:
    void changeEvent(QEvent* event) override;

private:
    QHBoxLayout* buildHeader(QWidget* column);
    QWidget* buildRangePills(QWidget* column);
    QWidget* buildStatsStrip(QWidget* column);
    QWidget* buildChartArea(QWidget* column);
    QWidget* buildCharts();
    void buildLatencyPanel();
    void buildOverheadPanel();
    void buildVolumePanel();
    void buildFailurePanel();
    void onChartState();
    void watchStats(const QString& range);
    void refreshHeader();
    void refreshPills();
    void refreshStats();
    void refreshCharts();
    void refreshDistribution();
    void restyle();
    bool isDark() const;
    void applyUser(std::optional<QString> userId);

    // Held by reference, so the container has to outlive the page.
    ProviderContainer& m_container;
    // In milliseconds, as setThreshold() takes it. The distribution slider counts hundreds, so
    // 1000 is position 10.
    int m_threshold = 1000;
    bool m_feedExpanded = false;
    QString m_range;
    bool m_firstState = true;

    QScrollArea* m_scroll = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_updated = nullptr;
    QPushButton* m_userButton = nullptr;
    QPushButton* m_refresh = nullptr;
    // rangePill() reads this with value(), so an index outside the list gives null and does not
    // assert.
    QList<QPushButton*> m_pills;
    QStackedWidget* m_statsStack = nullptr;
    QLabel* m_statsMessage = nullptr;
    QList<admin_events_page::StatCardWidget*> m_cards;
    QStackedWidget* m_chartStack = nullptr;
    QWidget* m_chartLoading = nullptr;
    QLabel* m_chartError = nullptr;
    QWidget* m_charts = nullptr;
    QWidget* m_chartNothing = nullptr;
    // The braces set both pointers to null; an array member without them would start with garbage.
    // A ChartRow takes two widgets, so two rows hold the four chart panels.
    admin_events_page::ChartRow* m_rows[2] {};
    admin_events_page::ChartPanel* m_latencyPanel = nullptr;
    admin_events_page::ChartPanel* m_overheadPanel = nullptr;
    admin_events_page::ChartPanel* m_volumePanel = nullptr;
    admin_events_page::ChartPanel* m_failurePanel = nullptr;
    QWidget* m_kpiRow = nullptr;
    QList<QLabel*> m_kpis;
    AdminLineChart* m_latencyChart = nullptr;
    admin_events_page::LegendRow* m_latencyLegend = nullptr;
    AdminLineChart* m_overheadChart = nullptr;
    QWidget* m_overheadEmpty = nullptr;
    AdminLineChart* m_volumeChart = nullptr;
    admin_events_page::LegendRow* m_volumeLegend = nullptr;
    AdminLineChart* m_failureChart = nullptr;
    QWidget* m_failureEmpty = nullptr;
    admin_events_page::LegendRow* m_failureLegend = nullptr;
    admin_events_page::DistributionPanel* m_distribution = nullptr;
    admin_events_page::FeedSection* m_feed = nullptr;
    // A QPointer, unlike the raw pointers above, because a picker can go away while the page lives
    // on: the user sheet deletes itself when dismissed. It then reads as null, and so does
    // userPicker().
    QPointer<QWidget> m_userPicker;

    // Being members, the subscriptions are destroyed before the QWidget base class deletes the
    // child widgets, so they are gone before the labels and charts are.
    ProviderSubscription m_chartSubscription;
    ProviderSubscription m_statsSubscription;
    ProviderSubscription m_peopleSubscription;
};
