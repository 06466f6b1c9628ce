#pragma once

#include "features/admin/models/admin_models.h"

#include <QList>
#include <QPointF>
#include <QRgb>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

// Every figure, text and colour of the events dashboard, computed from the records without
// widgets. The page only draws what these functions give it.
namespace admin_events {

// The page's colours; every section of the page picks from these.
struct PageColors {
    QRgb pageBackground;
    QRgb panelBackground;
    QRgb border;
    QRgb primaryText;
    QRgb secondaryText;
};
PageColors pageColors(bool dark);

// Rounds to the nearest integer, halves away from zero; NaN gives 0, and values past 64 bits
// stop at its ends.
qint64 roundHalfAway(double value);
// One decimal, the half away from zero: 0.25 -> "0.3".
QString oneDecimal(double value);

// "1h" -> "last hour"; a code outside the table is shown as itself.
QString rangeLabel(const QString& code);

// The name shown for a user id: "Everyone" for none, the user's trimmed first name or e-mail,
// else the id, cut to 8 characters and "…".
QString displayUserName(const QList<AdminUser>& users, const std::optional<QString>& userId);
// The user sheet's order: by the first name when it is not blank, else by the e-mail, lower-cased.
QList<AdminUser> sortedForSheet(QList<AdminUser> users);
QString sheetTitle(const AdminUser& user);
// Empty when the sheet shows no subtitle.
QString sheetSubtitle(const AdminUser& user);

// ---- statistics strip

// The first successful statistic of the detection event (its current name, then its older one);
// a placeholder of count 0 when there is none.
AdminEventStat pickStat(const QList<AdminEventStat>& stats);
qint64 geminiSuccessCount(const QList<AdminEventStat>& stats);
qint64 geminiFailCount(const QList<AdminEventStat>& stats);

struct StatCard {
    QString title;
    QString value;
    QString subLine;
    QString explanation;
    bool alert = false;
    bool operator==(const StatCard&) const = default;
};
QList<StatCard> statCards(const QList<AdminEventStat>& stats, const QString& range);

// ---- the detection latency panel

struct Kpi {
    QString label;
    QString value;
    bool alert = false;
    bool operator==(const Kpi&) const = default;
};
QList<Kpi> detectLatencyKpis(const DetectLatencyKpis& kpis);

// An axis label for a value in a unit: "ms" -> "850ms" / "2s" / "1.5s"; "%" -> "12%" / "0.4%" /
// "0%"; anything else -> "999" / "2.5k".
QString formatYTick(const QString& unit, double value);

// ---- what one line chart draws

struct ChartLine {
    QString name = {};
    QRgb color = 0;
    double width = 2;
    QList<QPointF> points = {};
    // The area under the line, when filled.
    std::optional<QRgb> fill = {};
    bool operator==(const ChartLine&) const = default;
};

// A straight line across the plot: a grid line (below the data), a reference line or a deploy
// marker (above it), with an optional label at its top right.
struct ChartRule {
    enum class Direction { horizontal, vertical };
    Direction direction = Direction::horizontal;
    double at = 0;
    QRgb color = 0;
    double width = 1;
    QList<double> dash = {}; // on, off; empty: solid
    bool aboveData = false;
    QString label = {};
    QRgb labelColor = 0;
    double labelSize = 9;
    bool operator==(const ChartRule&) const = default;
};

struct LineChartModel {
    // Shown centred in place of the chart when set.
    QString emptyCaption;
    QList<ChartLine> lines;
    QList<ChartRule> rules;
    double minX = 0;
    double maxX = 1;
    double minY = 0;
    double maxY = 1;
    double yLabelStep = 1;
    QString unit;
    int leftReservedPx = 44;
    int bottomReservedPx = 22;
    bool operator==(const LineChartModel&) const = default;

    // A quarter of the x span, at least 1.
    double xLabelStep() const;
    // The y values that carry labels, 0 to maxY.
    QList<double> yLabelValues() const;
    // The x values that carry HH:MM labels.
    QList<double> xLabelValues() const;
};

// Chart x values are epoch milliseconds; a single time is widened by half a minute either way
// so the axis keeps a span.
void widenZeroSpan(double& minX, double& maxX);
// The local time of an x value as HH:MM.
QString hhmm(double xMs);

LineChartModel detectLatencyChart(
    const DetectLatencyData& data, const QSet<QString>& hiddenLines, bool dark);

// ---- the overhead panel

// The first series named like the first name, else the second, ...; an empty one when none.
AdminEventSeries pickSeries(const AdminEventTimeseries& timeseries, const QStringList& names);

struct OverheadFigure {
    QString title;
    QString subtitle;
    // Absent when the panel has no chart (an empty body 80 tall).
    std::optional<LineChartModel> chart;
    QRgb statusColor = 0;
    std::optional<qint64> latestOverheadMs;
};
OverheadFigure overheadFigure(const AdminEventTimeseries& timeseries, bool dark);
QString overheadTooltip(const QPointF& point);

// ---- volume and failure-rate panels

inline constexpr QRgb kPalette[] = {
    0xFF0EA5E9, 0xFF10B981, 0xFFF59E0B, 0xFFEF4444, 0xFFA855F7, 0xFF14B8A6, 0xFFEC4899, 0xFF84CC16};
QRgb paletteColor(qsizetype index);

using BucketValue = std::function<std::optional<double>(const AdminEventBucket&)>;
std::optional<double> volumeValue(const AdminEventBucket& bucket);
std::optional<double> failureRateValue(const AdminEventBucket& bucket);

// The series with a "." in the name and at least one failed call, in their order.
QList<AdminEventSeries> failingSeries(const QList<AdminEventSeries>& series);

LineChartModel multiLineChart(const QList<AdminEventSeries>& series,
    const QSet<QString>& hiddenNames, const QList<AdminEventDeployMarker>& deployMarkers,
    const BucketValue& value, const QString& unit, bool dark);

// One tooltip line of a multi-line chart: "name  12 calls"; an unnamed line shows "?".
QString multiLineTooltipLine(const QString& name, double value, const QString& unit);

QString deployShortLabel(const QString& kind);
std::optional<QString> describeEvent(const QString& name);
// The events keep the names the service's telemetry has always used, several of them after
// outside services: what answers the event on this machine, in a few words; none for a name
// that says it itself.
std::optional<QString> answeredHereBy(const QString& name);
// A chart's line on what answers its events here, worded as the legends word it:
// "Here: gemini.detect_scripture · local scripture detector (service)"; empty when no name has
// an answer here.
QString answeredHereNote(const QStringList& names);

// ---- latency distribution

struct DistributionRow {
    QString label;
    double fraction = 0;
    qint64 count = 0;
    // 100 × fraction, clamped to 0..100; the colour comes from it unrounded.
    double percent = 0;
    QString text; // "95% of 120"
    QRgb color = 0;
    bool operator==(const DistributionRow&) const = default;
};
// Successful external and API calls, the first 8 in list order.
QList<AdminEventStat> latencySensitive(const QList<AdminEventStat>& stats);
QList<DistributionRow> distributionRows(const QList<AdminEventStat>& stats, int thresholdMs);

// ---- the feed

QRgb statusColor(const std::optional<QString>& status);
// ISO 8601 in local time without a zone: "2025-03-05T14:02:09.123".
QString localIso(const QDateTime& time);
// The event as two-space indented JSON, members in the order the page documents them.
QString eventAsJson(const AdminEvent& event);
// "key: value" lines of the fields that are set and not empty.
QString eventSummary(const AdminEvent& event);
// "(empty)", or the metadata as two-space indented JSON.
QString metadataText(const AdminEvent& event);
QString copiedNotice(const AdminEvent& event);

} // namespace admin_events
