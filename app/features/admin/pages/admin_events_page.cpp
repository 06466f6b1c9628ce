/*
 * Shows service events as headline cards, charts, a latency distribution and a live feed. The
 * constructor builds the widgets once; afterwards the refresh methods refill them from three
 * providers. The chart provider drives header, pills and charts, the stats provider, chosen by
 * range, drives cards and distribution, and the people provider supplies user names. Clicks on a
 * pill, the refresh button or the user filter start a provider call, and the page follows when the
 * provider reports its new state. Threshold and feed expansion are kept in the page itself. A
 * theme change goes through restyle(), which repeats the refreshes because colours are baked into
 * their output.
 */
#include "features/admin/pages/admin_events_page.h"

#include "core/async/async.h"
#include "core/providers/error_reporting_provider.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/style/icon_renderer.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_notification.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/icon_assets.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/small_components.h"
#include "core/ui/text_scale.h"
#include "features/admin/models/admin_events_figures.h"
#include "features/admin/pages/admin_events_page_parts.h"
#include "features/admin/providers/admin_events_chart.h"
#include "features/admin/providers/admin_people.h"
#include "features/admin/widgets/admin_line_chart.h"
#include "platform/events/event_range.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace AppColors;
using namespace admin_events_page;
namespace fig = admin_events;

namespace {

// Two lines in the series' colour: the time taken from x, then the series' name with the value
// from y and its unit. The volume and failure charts share it, since both draw several named lines
// and a bare value would not tell them apart.
QList<AdminLineChart::TipLine> multiTip(
    const fig::ChartLine& line, const QPointF& point, const QString& unit)
{
    return {{fig::hhmm(point.x()) + QLatin1Char('\n')
            + fig::multiLineTooltipLine(line.name, point.y(), unit),
        line.color}};
}

} // namespace

// Order matters: the widgets come first, because the listeners and the first refresh write into
// them without null checks. The provider container is kept by reference and has to outlive the
// page.
AdminEventsPage::AdminEventsPage(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("adminEventsPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    // The column takes the viewport's width, and with the horizontal bar off its content has to
    // fit that width; the pills therefore get a scroll area of their own.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);
    auto* column = new QWidget(m_scroll);
    column->setObjectName(QStringLiteral("adminEventsColumn"));
    m_scroll->setWidget(column);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 12, 16, 24);
    layout->setSpacing(0);

    layout->addLayout(buildHeader(column));
    layout->addSpacing(8);
    layout->addWidget(buildRangePills(column));
    layout->addSpacing(12);
    layout->addWidget(buildStatsStrip(column));
    layout->addSpacing(16);
    layout->addWidget(buildChartArea(column));
    layout->addSpacing(16);

    // Live feed.
    m_feed = new FeedSection(container, column);
    connect(m_feed, &FeedSection::toggled, this, [this] { toggleFeed(); });
    layout->addWidget(m_feed);
    // Takes up spare height at the bottom, so a short page stays at the top instead of spreading
    // its sections apart.
    layout->addStretch(1);

    m_chartSubscription
        = container.listen(adminEventsChartProvider, this, [this] { onChartState(); });
    // User names appear in the filter button and in the feed, so those two are redrawn when the
    // people list changes; the charts do not depend on it.
    m_peopleSubscription = container.listen(adminPeopleProvider, this, [this] {
        refreshHeader();
        m_feed->refresh();
    });
    // The first fill is made by hand. It has to come before restyle(), which reads the statistics
    // for m_range, and m_range is set in here.
    onChartState();
    restyle();
    AppThemeApplier::onThemeApplied(this, [this] { restyle(); });
}

// The update time and the user button start without text; refreshHeader() fills them. The layout
// belongs to nobody until the constructor adds it to the column's layout.
QHBoxLayout* AdminEventsPage::buildHeader(QWidget* column)
{
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    m_title = new QLabel(QStringLiteral("Events"), column);
    header->addWidget(m_title);
    header->addSpacing(12);
    m_updated = new QLabel(column);
    header->addWidget(m_updated, 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_userButton = makeButton(ButtonVariant::text, QString(), column);
    m_userButton->setObjectName(QStringLiteral("adminEventsUserFilter"));
    AppTooltip::attach(m_userButton, QStringLiteral("Filter by user (Everyone shown by default)"));
    connect(m_userButton, &QPushButton::clicked, this, [this] { pickUser(); });
    header->addWidget(m_userButton);
    m_refresh = new QPushButton(column);
    m_refresh->setObjectName(QStringLiteral("adminEventsRefresh"));
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refresh->setFixedSize(36, 36);
    m_refresh->setFlat(true);
    AppTooltip::attach(m_refresh, QStringLiteral("Re-fetch timeseries from server"));
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        launch(m_container.read(adminEventsChartProvider).fetch(),
            QStringLiteral("AdminEventsChartNotifier.fetch"));
    });
    header->addWidget(m_refresh);
    return header;
}

// One checkable button per range code, in a strip that scrolls sideways when the window is narrow.
// The code is also the button's text, and refreshPills() compares that text with the current
// range, so a friendlier label would need the code stored elsewhere.
QWidget* AdminEventsPage::buildRangePills(QWidget* column)
{
    auto* pillScroll = new QScrollArea(column);
    pillScroll->setFrameShape(QFrame::NoFrame);
    pillScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pillScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pillScroll->setWidgetResizable(true);
    pillScroll->setFixedHeight(40);
    auto* pillRow = new QWidget(pillScroll);
    auto* pills = new QHBoxLayout(pillRow);
    pills->setContentsMargins(0, 0, 0, 0);
    pills->setSpacing(6);
    for (const QString& code : event_range::codes()) {
        auto* pill = new QPushButton(code, pillRow);
        pill->setCheckable(true);
        pill->setCursor(Qt::PointingHandCursor);
        pill->setFixedHeight(32);
        // The code is captured by value, because the loop variable is gone when the click arrives.
        connect(pill, &QPushButton::clicked, this, [this, code] {
            launch(m_container.read(adminEventsChartProvider).setRange(code),
                QStringLiteral("AdminEventsChartNotifier.setRange"));
            // Qt has already toggled the button by itself, so clicking the selected pill would
            // leave it unchecked. This sets the checks again from the provider's range.
            refreshPills();
        });
        pills->addWidget(pill);
        m_pills.append(pill);
    }
    pills->addStretch(1);
    pillScroll->setWidget(pillRow);
    pillScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                             "{ background: transparent; }"));
    return pillScroll;
}

// A stack of two pages: the message at index 0 and the row of cards at index 1. refreshStats() and
// statsShowCards() use the number 1 for the cards, so the order of the addWidget() calls has to
// stay.
QWidget* AdminEventsPage::buildStatsStrip(QWidget* column)
{
    m_statsStack = new QStackedWidget(column);
    m_statsMessage = new QLabel(m_statsStack);
    m_statsMessage->setAlignment(Qt::AlignCenter);
    m_statsMessage->setWordWrap(true);
    m_statsMessage->setFixedHeight(60);
    m_statsStack->addWidget(m_statsMessage);
    auto* cardRow = new QWidget(m_statsStack);
    auto* cards = new QHBoxLayout(cardRow);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    // refreshStats() fills the same five positions, so this count and the one there change
    // together.
    for (int i = 0; i < 5; ++i) {
        auto* card = new StatCardWidget(cardRow);
        cards->addWidget(card, 1);
        m_cards.append(card);
    }
    m_statsStack->addWidget(cardRow);
    return m_statsStack;
}

// A stack with four pages: loading dots, error text, a blank page and the charts. refreshCharts()
// chooses one by widget and not by index, so their order is free.
QWidget* AdminEventsPage::buildChartArea(QWidget* column)
{
    m_chartStack = new QStackedWidget(column);
    m_chartLoading = new QWidget(m_chartStack);
    auto* loading = new QVBoxLayout(m_chartLoading);
    loading->setContentsMargins(0, 40, 0, 40);
    loading->addWidget(new BouncingDotsLoader(m_chartLoading), 0, Qt::AlignCenter);
    m_chartStack->addWidget(m_chartLoading);
    m_chartError = new QLabel(m_chartStack);
    m_chartError->setAlignment(Qt::AlignCenter);
    m_chartError->setWordWrap(true);
    m_chartError->setContentsMargins(0, 40, 0, 40);
    m_chartStack->addWidget(m_chartError);
    m_chartNothing = new QWidget(m_chartStack);
    m_chartStack->addWidget(m_chartNothing);

    m_chartStack->addWidget(buildCharts());
    return m_chartStack;
}

// Each ChartRow is given two finished panels, so the panels have to be built before their row;
// built later, the row would receive pointers that are not set yet. The distribution panel stands
// alone under the rows.
QWidget* AdminEventsPage::buildCharts()
{
    m_charts = new QWidget(m_chartStack);
    auto* charts = new QVBoxLayout(m_charts);
    charts->setContentsMargins(0, 0, 0, 0);
    charts->setSpacing(16);

    buildLatencyPanel();
    buildOverheadPanel();
    m_rows[0] = new ChartRow(m_latencyPanel, m_overheadPanel, m_charts);
    charts->addWidget(m_rows[0]);

    buildVolumePanel();
    buildFailurePanel();
    m_rows[1] = new ChartRow(m_volumePanel, m_failurePanel, m_charts);
    charts->addWidget(m_rows[1]);

    m_distribution = new DistributionPanel(m_charts);
    // The panel reports the slider's value and the page stores it, so the threshold survives a
    // change of range, which refills the panel.
    connect(m_distribution, &DistributionPanel::thresholdChanged, this,
        [this](int value) { setThreshold(value); });
    charts->addWidget(m_distribution);
    return m_charts;
}

// Builds the labels, chart and legend once, still empty; refreshCharts() fills them on each new
// state.
void AdminEventsPage::buildLatencyPanel()
{
    m_latencyPanel = new ChartPanel(m_charts);
    m_latencyPanel->setTitle(QStringLiteral("Detect latency (p50 + p95)"),
        QStringLiteral("Successful gemini.detect_scripture calls in the selected range. Timeouts "
                       "+ errors live in the KPI strip below — including them in the percentile "
                       "would clip the p95 line to 10s on any timeout spike."));
    m_latencyPanel->setNote(fig::answeredHereNote({QStringLiteral("gemini.detect_scripture")}));
    m_kpiRow = new QWidget(m_latencyPanel);
    auto* kpiFlow = new FlowLayout(m_kpiRow, 24, 8);
    // Five labels for the figures from fig::detectLatencyKpis(). refreshCharts() writes figure i
    // into label i, so a sixth figure needs a sixth label here.
    for (int i = 0; i < 5; ++i) {
        auto* kpi = new QLabel(m_kpiRow);
        // The text is set as HTML with two differently sized lines, so the format is fixed instead
        // of left to Qt's detection.
        kpi->setTextFormat(Qt::RichText);
        kpiFlow->addWidget(kpi);
        m_kpis.append(kpi);
    }
    m_latencyPanel->body()->addWidget(m_kpiRow);
    m_latencyPanel->body()->addSpacing(16);
    m_latencyChart = new AdminLineChart(
        240,
        [](const fig::ChartLine& line, const QPointF& point) {
            return QList<AdminLineChart::TipLine> {
                {fig::formatYTick(QStringLiteral("ms"), point.y()), line.color}};
        },
        m_latencyPanel);
    m_latencyPanel->body()->addWidget(m_latencyChart);
    m_latencyPanel->body()->addSpacing(8);
    m_latencyLegend = new LegendRow(16, 6, m_latencyPanel);
    m_latencyPanel->body()->addWidget(m_latencyLegend);
}

// No title is set here, since title and subtitle depend on the data and come from refreshCharts().
// The chart and an empty widget of 80 pixels take turns, so the panel keeps some height when there
// is nothing to draw.
void AdminEventsPage::buildOverheadPanel()
{
    m_overheadPanel = new ChartPanel(m_charts);
    m_overheadChart = new AdminLineChart(
        200,
        [](const fig::ChartLine& line, const QPointF& point) {
            return QList<AdminLineChart::TipLine> {{fig::overheadTooltip(point), line.color}};
        },
        m_overheadPanel);
    m_overheadEmpty = new QWidget(m_overheadPanel);
    m_overheadEmpty->setFixedHeight(80);
    m_overheadPanel->body()->addWidget(m_overheadChart);
    m_overheadPanel->body()->addWidget(m_overheadEmpty);
}

// Its legend entries toggle series by name, and the hidden names also apply to the failure chart.
void AdminEventsPage::buildVolumePanel()
{
    m_volumePanel = new ChartPanel(m_charts);
    m_volumePanel->setTitle(QStringLiteral("Volume over time (calls per bucket)"),
        QStringLiteral("How often each endpoint is firing. Tap a legend entry to toggle. Same "
                       "series + colours as the latency chart."));
    m_volumeChart = new AdminLineChart(
        220,
        [](const fig::ChartLine& line, const QPointF& point) {
            return multiTip(line, point, QStringLiteral("calls"));
        },
        m_volumePanel);
    m_volumePanel->body()->addWidget(m_volumeChart);
    m_volumePanel->body()->addSpacing(12);
    m_volumeLegend = new LegendRow(12, 6, m_volumePanel);
    m_volumePanel->body()->addWidget(m_volumeLegend);
}

void AdminEventsPage::buildFailurePanel()
{
    m_failurePanel = new ChartPanel(m_charts);
    m_failureChart = new AdminLineChart(
        220,
        [](const fig::ChartLine& line, const QPointF& point) {
            return multiTip(line, point, QStringLiteral("%"));
        },
        m_failurePanel);
    m_failureEmpty = new QWidget(m_failurePanel);
    m_failureEmpty->setFixedHeight(200);
    m_failurePanel->body()->addWidget(m_failureChart);
    m_failurePanel->body()->addWidget(m_failureEmpty);
    m_failurePanel->body()->addSpacing(12);
    m_failureLegend = new LegendRow(12, 6, m_failurePanel);
    m_failurePanel->body()->addWidget(m_failureLegend);
}

AdminEventsPage::~AdminEventsPage() = default;

bool AdminEventsPage::isDark() const
{
    return AppThemeApplier::isDark(this);
}

// Runs on each change of the chart state, and once from the constructor. It moves the statistics
// to a new range when needed and then redraws what depends on the chart state.
void AdminEventsPage::onChartState()
{
    const AdminEventsChartState& state = m_container.read(adminEventsChartProvider).state();
    // The strip and the distribution follow the range code alone.
    if (m_firstState || state.range != m_range) {
        m_firstState = false;
        m_range = state.range;
        watchStats(m_range);
    }
    refreshHeader();
    refreshPills();
    refreshCharts();
}

// m_range has to be set before this call, because both refresh methods read it rather than the
// argument. Assigning the new subscription replaces the one for the former range.
void AdminEventsPage::watchStats(const QString& range)
{
    m_statsSubscription = m_container.listen(adminEventsStatsProvider(range), this, [this] {
        refreshStats();
        refreshDistribution();
    });
    // Called by hand so the strip and distribution show the new range's present state, such as
    // loading, without waiting for a change.
    refreshStats();
    refreshDistribution();
}

// Called for changes of the chart state and of the people list, since the button's text needs
// both: the user id from the first and the name from the second.
void AdminEventsPage::refreshHeader()
{
    const AdminEventsChartState& chart = m_container.read(adminEventsChartProvider).state();
    // The time is the end of the loaded window and not the moment of drawing, for example "updated
    // 14:05:09"; without data the label is empty.
    m_updated->setText(chart.data ? QStringLiteral("updated ")
                + chart.data->to.toLocalTime().toString(QStringLiteral("HH:mm:ss"))
                                  : QString());
    const QList<AdminUser>& users = m_container.read(adminPeopleProvider).state().users;
    m_userButton->setText(fig::displayUserName(users, chart.userId));
}

// The provider's range is the only source for the selection, so checks and colours cannot drift
// from the range in use. The style sheets contain resolved colours and are rebuilt for the current
// theme.
void AdminEventsPage::refreshPills()
{
    const QString range = m_container.read(adminEventsChartProvider).state().range;
    const bool dark = isDark();
    const fig::PageColors colors = fig::pageColors(dark);
    for (QPushButton* pill : m_pills) {
        const bool selected = pill->text() == range;
        pill->setChecked(selected);
        pill->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                           "border-radius: 16px; padding: 0 14px; }")
                .arg(qcolor(selected ? withAlpha(sky, dark ? 0.28 : 0.14) : transparent)
                         .name(QColor::HexArgb),
                    qcolor(selected ? (dark ? skyLight : sky) : colors.primaryText).name(),
                    qcolor(selected ? sky : colors.border).name()));
        TextScale::applyStyle(
            pill, AppTypography::label({.fontSize = 13, .fontWeight = selected ? 700 : 500}));
    }
}

// The tests go from loading to error to empty, and each shows the message page and returns. Only a
// list with at least one entry gets as far as the cards.
void AdminEventsPage::refreshStats()
{
    const QString label = fig::rangeLabel(m_range);
    const auto& value = m_container.read(adminEventsStatsProvider(m_range)).state();
    if (value.isLoading()) {
        m_statsMessage->setText(QStringLiteral("Loading ") + label + QStringLiteral("…"));
        m_statsStack->setCurrentWidget(m_statsMessage);
        return;
    }
    if (value.hasError()) {
        m_statsMessage->setText(QStringLiteral("Stats unavailable: ") + errorText(value.error()));
        m_statsStack->setCurrentWidget(m_statsMessage);
        return;
    }
    // Loading and error are ruled out above, which is what allows the value to be dereferenced
    // here.
    const QList<AdminEventStat>& stats = *value.valueOrNull();
    if (stats.isEmpty()) {
        m_statsMessage->setText(
            QStringLiteral("No events in the ") + label + QStringLiteral(" window"));
        m_statsStack->setCurrentWidget(m_statsMessage);
        return;
    }
    const QList<fig::StatCard> cards = fig::statCards(stats, m_range);
    const bool dark = isDark();
    // fig::statCards() has to return at least five cards, since they are indexed without a check.
    for (int i = 0; i < 5; ++i)
        m_cards[i]->setCard(cards[i], dark);
    m_statsStack->setCurrentIndex(1);
}

// While the statistics load or after they failed, the panel gets an empty optional, which keeps
// "no data yet" apart from an empty list. The stored threshold goes along on each call.
void AdminEventsPage::refreshDistribution()
{
    const auto& value = m_container.read(adminEventsStatsProvider(m_range)).state();
    m_distribution->show(value.hasValue() ? std::optional(*value.valueOrNull()) : std::nullopt,
        m_threshold, isDark());
}

// Chooses the stack page first and fills the charts only when there is data. Colours are part of
// the chart models, so restyle() calls this too.
void AdminEventsPage::refreshCharts()
{
    const AdminEventsChartState& state = m_container.read(adminEventsChartProvider).state();
    const bool dark = isDark();
    // Loading dots appear just for the first load: during a refetch the old data is still there,
    // and the charts stay visible.
    if (state.loading && !state.data) {
        m_chartStack->setCurrentWidget(m_chartLoading);
        return;
    }
    // An error is shown even when older data exists, since this test comes before the one for
    // data.
    if (state.error) {
        m_chartError->setText(QStringLiteral("Error: ") + *state.error);
        m_chartStack->setCurrentWidget(m_chartError);
        return;
    }
    if (!state.data) {
        m_chartStack->setCurrentWidget(m_chartNothing);
        return;
    }
    m_chartStack->setCurrentWidget(m_charts);
    const AdminEventTimeseries& ts = *state.data;
    // The legend callbacks keep this reference after the method has returned, so the notifier has
    // to live as long as they can be clicked.
    AdminEventsChartNotifier& notifier = m_container.read(adminEventsChartProvider);

    // Detection latency.
    const DetectLatencyData latency = state.detectLatency.value_or(DetectLatencyData {});
    const QList<fig::Kpi> kpis = fig::detectLatencyKpis(latency.kpis);
    const fig::PageColors colors = fig::pageColors(dark);
    for (int i = 0; i < kpis.size(); ++i) {
        // Each arg() call fills the lowest placeholders still open, so the order of the calls has
        // to follow the numbers. The label is upper-cased before it is escaped, otherwise "&amp;"
        // would become "&AMP;". Sizes are scaled and cut to whole pixels: at a scale of 1.25 they
        // are 12 and 22.
        m_kpis[i]->setText(
            QStringLiteral("<div style='font-size:%1px; font-weight:600; letter-spacing:0.5px; "
                           "color:%2'>%3</div><div style='font-size:%4px; font-weight:700; "
                           "color:%5; margin-top:2px'>%6</div>")
                .arg(int(10 * TextScale::scaleFor(this)))
                .arg(qcolor(colors.secondaryText).name(), kpis[i].label.toUpper().toHtmlEscaped())
                .arg(int(18 * TextScale::scaleFor(this)))
                .arg(qcolor(kpis[i].alert ? red : colors.primaryText).name(),
                    kpis[i].value.toHtmlEscaped()));
    }
    m_latencyChart->setModel(
        fig::detectLatencyChart(latency, state.hiddenDetectLatencyLines, dark), dark);
    m_latencyLegend->setEntries(
        {
            {QStringLiteral("p50 (typical)"), sky,
                state.hiddenDetectLatencyLines.contains(QStringLiteral("p50")), std::nullopt, true},
            {QStringLiteral("p95 (tail)"), red,
                state.hiddenDetectLatencyLines.contains(QStringLiteral("p95")), std::nullopt, true},
        },
        dark, [&notifier](int index) {
            // The index follows the entries listed above, 0 for p50 and 1 for p95; swapping them
            // there requires swapping them here.
            notifier.toggleDetectLatencyLine(
                index == 0 ? QStringLiteral("p50") : QStringLiteral("p95"));
        });

    // Overhead.
    const fig::OverheadFigure overhead = fig::overheadFigure(ts, dark);
    m_overheadPanel->setTitle(overhead.title, overhead.subtitle);
    m_overheadPanel->setNote(fig::answeredHereNote(
        {QStringLiteral("roundtrip.detect-gemini"), QStringLiteral("gemini.detect_scripture")}));
    // The status colour is used just when there is a chart; otherwise the empty optional leaves
    // the choice to the panel.
    m_overheadPanel->setSubtitleColor(
        overhead.chart ? std::optional(overhead.statusColor) : std::nullopt);
    // Exactly one of the two is visible. The old chart model is left in place while hidden and is
    // replaced before the chart shows new data.
    m_overheadChart->setVisible(overhead.chart.has_value());
    m_overheadEmpty->setVisible(!overhead.chart);
    if (overhead.chart)
        m_overheadChart->setModel(*overhead.chart, dark);

    // Volume and failures; the hidden names are shared by both.
    const auto legendEntries = [&](const QList<AdminEventSeries>& list) {
        QList<LegendRow::Entry> entries;
        for (qsizetype i = 0; i < list.size(); ++i)
            entries.append(
                {list[i].name, fig::paletteColor(i), state.hiddenSeries.contains(list[i].name),
                    fig::describeEvent(list[i].name), false});
        return entries;
    };
    // The returned callback owns a copy of the names, because the series belong to a state that
    // may be replaced before the click. An index outside the list gives an empty name instead of a
    // crash.
    const auto toggleSeries = [&notifier](const QList<AdminEventSeries>& list) {
        QStringList names;
        for (const AdminEventSeries& s : list)
            names.append(s.name);
        return [&notifier, names](int index) { notifier.toggleSeriesVisible(names.value(index)); };
    };
    m_volumeChart->setModel(fig::multiLineChart(ts.series, state.hiddenSeries, ts.deployMarkers,
                                fig::volumeValue, QStringLiteral("calls"), dark),
        dark);
    m_volumeLegend->setEntries(legendEntries(ts.series), dark, toggleSeries(ts.series));

    // Volume shows the full list, this panel just the series picked by fig::failingSeries(). With
    // none left the title says so, and the blank widget takes the chart's place.
    const QList<AdminEventSeries> failing = fig::failingSeries(ts.series);
    if (failing.isEmpty()) {
        m_failurePanel->setTitle(QStringLiteral("Failure rate over time"),
            QStringLiteral("No failures in this range — all calls succeeded."));
    } else {
        m_failurePanel->setTitle(QStringLiteral("Failure rate over time (%)"),
            QStringLiteral("Per-bucket failure % for endpoints that can succeed or fail "
                           "(roundtrip.* / gemini.* / deepgram.*). Intrinsic-failure event types "
                           "(ws_disconnect_abnormal, uncaught_exception, http_*) are excluded — "
                           "read their COUNT on the volume chart instead."));
        m_failureChart->setModel(fig::multiLineChart(failing, state.hiddenSeries, ts.deployMarkers,
                                     fig::failureRateValue, QStringLiteral("%"), dark),
            dark);
    }
    m_failureChart->setVisible(!failing.isEmpty());
    m_failureEmpty->setVisible(failing.isEmpty());
    m_failureLegend->setVisible(!failing.isEmpty());
    // Set even when the list is empty, so no entries of an earlier range remain in the hidden
    // legend.
    m_failureLegend->setEntries(legendEntries(failing), dark, toggleSeries(failing));
}

// The distribution alone depends on the threshold, so nothing else is redrawn. The value is stored
// before the refresh, which hands it back to the panel; a repeated value ends at the test above.
void AdminEventsPage::setThreshold(int thresholdMs)
{
    if (thresholdMs == m_threshold)
        return;
    m_threshold = thresholdMs;
    refreshDistribution();
}

// The feed merely reports the click. The page holds the flag and tells the feed its new state, so
// the two change in one place.
void AdminEventsPage::toggleFeed()
{
    m_feedExpanded = !m_feedExpanded;
    m_feed->setExpanded(m_feedExpanded);
}

// An empty optional removes the user filter. The page is not redrawn here; that follows from the
// change in the chart state.
void AdminEventsPage::applyUser(std::optional<QString> userId)
{
    launch(m_container.read(adminEventsChartProvider).setUserId(std::move(userId)),
        QStringLiteral("AdminEventsChartNotifier.setUserId"));
}

// Offers a list to choose from when people are known, and otherwise a field for typing an id, so
// filtering works even before the list has loaded.
void AdminEventsPage::pickUser()
{
    const QList<AdminUser> users = m_container.read(adminPeopleProvider).state().users;
    const std::optional<QString> current
        = m_container.read(adminEventsChartProvider).state().userId;
    const bool dark = isDark();
    // The pickers are opened on the window and may outlive this page. The QPointer becomes null
    // when the page is destroyed, and the callbacks then do nothing.
    QPointer<AdminEventsPage> self(this);
    if (users.isEmpty()) {
        m_userPicker = UserIdDialog::open(
            window(), current.value_or(QString()), dark, [self](std::optional<QString> text) {
                // Here an empty optional means "leave the filter alone", while an empty text means
                // "everyone" and is turned into an empty optional for applyUser().
                if (!self || !text)
                    return;
                self->applyUser(text->isEmpty() ? std::nullopt : std::optional(*text));
            });
        return;
    }
    m_userPicker = UserSheet::open(
        window(), fig::sortedForSheet(users), current, dark, [self](std::optional<QString> userId) {
            // Unlike in the dialog above, an empty optional is applied here and clears the filter.
            if (self)
                self->applyUser(std::move(userId));
        });
}

bool AdminEventsPage::statsShowCards() const
{
    // Index 1 is the card row from buildStatsStrip(); loading, error and "no events" messages are
    // all shown at index 0.
    return m_statsStack->currentIndex() == 1;
}

QStringList AdminEventsPage::statCardTexts(int index) const
{
    // value() gives a null pointer for an index outside the list, so such an index returns an
    // empty list instead of reading past the end.
    return m_cards.value(index) ? m_cards[index]->texts() : QStringList();
}

// Returns whichever of the four stack pages refreshCharts() chose last, so a caller can tell
// loading, error, blank and charts apart.
QWidget* AdminEventsPage::chartAreaContent() const
{
    return m_chartStack->currentWidget();
}

// This and the following accessors hand out the live widgets or their present texts. The widgets
// remain the page's, so callers must not delete them, and their content changes with the next
// refresh.
AdminLineChart* AdminEventsPage::detectLatencyChart() const
{
    return m_latencyChart;
}
AdminLineChart* AdminEventsPage::overheadChart() const
{
    return m_overheadChart;
}
AdminLineChart* AdminEventsPage::volumeChart() const
{
    return m_volumeChart;
}
AdminLineChart* AdminEventsPage::failureRateChart() const
{
    return m_failureChart;
}
QWidget* AdminEventsPage::volumeLegendChip(int index) const
{
    return m_volumeLegend->chip(index);
}
QWidget* AdminEventsPage::failureLegendChip(int index) const
{
    return m_failureLegend->chip(index);
}
QWidget* AdminEventsPage::latencyLegendChip(int index) const
{
    return m_latencyLegend->chip(index);
}
QSlider* AdminEventsPage::thresholdSlider() const
{
    return m_distribution->slider();
}
QStringList AdminEventsPage::distributionTexts() const
{
    return m_distribution->rowTexts();
}
QStringList AdminEventsPage::distributionLabelsShown() const
{
    return m_distribution->rowLabelsShown();
}
QString AdminEventsPage::latencyNote() const
{
    return m_latencyPanel->note();
}
QString AdminEventsPage::overheadNote() const
{
    return m_overheadPanel->note();
}
QWidget* AdminEventsPage::feedHeader() const
{
    return m_feed->header();
}
QPushButton* AdminEventsPage::resumeButton() const
{
    return m_feed->resumeButton();
}
QListView* AdminEventsPage::feedList() const
{
    return m_feed->list();
}
QLabel* AdminEventsPage::feedEmptyLabel() const
{
    return m_feed->emptyLabel();
}
QLabel* AdminEventsPage::feedCountLabel() const
{
    return m_feed->countLabel();
}
QWidget* AdminEventsPage::detailsDialog() const
{
    return m_feed->detailsDialog();
}

// Reacts to changes that reach the page itself. restyle() puts its style sheets on child widgets
// and not on the page, so they do not raise another StyleChange here and cause a loop.
void AdminEventsPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

// Sets the fixed parts first, then tells the panels their theme, and last repeats the refreshes,
// whose style sheets, cards and chart models contain colours of the former theme.
void AdminEventsPage::restyle()
{
    const bool dark = isDark();
    const fig::PageColors colors = fig::pageColors(dark);
    // The selector names the column alone, so the background is not inherited by the widgets
    // inside; it has to match the object name set in the constructor.
    m_scroll->widget()->setStyleSheet(QStringLiteral("#adminEventsColumn { background: %1; }")
                                          .arg(qcolor(colors.pageBackground).name()));
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; }")
                                .arg(qcolor(colors.pageBackground).name()));
    TextScale::applyStyle(m_title, AppTypography::heading(22, {.color = colors.primaryText}));
    TextScale::applyStyle(m_updated, AppTypography::caption({.color = colors.secondaryText}));
    TextScale::applyStyle(m_statsMessage, AppTypography::caption({.color = colors.secondaryText}));
    TextScale::applyStyle(m_chartError, AppTypography::body({.color = colors.secondaryText}));
    // Icons are rendered to pixmaps in a fixed colour and do not follow the palette, so they are
    // drawn again for each theme, at the screen's pixel ratio to stay sharp.
    m_userButton->setIcon(QIcon(QPixmap::fromImage(IconRenderer::render(
        QString::fromLatin1(IconAssets::kPerson), 18, colors.primaryText, devicePixelRatioF()))));
    m_refresh->setIcon(
        QIcon(QPixmap::fromImage(IconRenderer::render(QString::fromLatin1(IconAssets::kRefresh), 20,
            colors.secondaryText, devicePixelRatioF()))));
    m_refresh->setIconSize(QSize(20, 20));
    m_refresh->setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-radius: 18px; } "
                       "QPushButton:hover { background: %1; }")
            .arg(qcolor(withAlpha(colors.secondaryText, 0.15)).name(QColor::HexArgb)));
    for (ChartPanel* panel : {m_latencyPanel, m_overheadPanel, m_volumePanel, m_failurePanel})
        panel->setDark(dark);
    m_distribution->setDark(dark);
    m_feed->setDark(dark);
    // Needed besides setDark(), because these methods pass the theme along with the data. They
    // read what the providers already hold and fetch nothing themselves.
    refreshPills();
    refreshStats();
    refreshDistribution();
    refreshCharts();
    m_feed->refresh();
}
