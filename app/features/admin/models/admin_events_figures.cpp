/*
 * Turns the admin models into ready-to-draw values: labels, stat cards, table rows, tooltips,
 * explanatory texts and LineChartModel objects. Nothing here keeps state between calls beyond
 * constant tables, so the functions can be called in any order. The chart builders share one path:
 * collect points and the time range, widen a range of no length, fix maxY and the label step, then
 * add grid lines and markers. Times on the x axis are milliseconds since the epoch, and labels
 * show them in local time.
 */
#include "features/admin/models/admin_events_figures.h"

#include "core/json/ordered_json.h"
#include "core/style/app_colors.h"
#include "platform/events/event_range.h"

#include <QHash>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <limits>

using namespace AppColors;

namespace admin_events {

namespace {

// The order is a preference: pickStat() and overheadFigure() try the first name before the second,
// and the first also names the placeholder row.
const QString kGeminiNames[] = {QString::fromLatin1(event_range::kDetectEvent),
    QString::fromLatin1(event_range::kLegacyDetectEvent)};

// Cuts off the fraction instead of rounding, so 12.9 gives "12" and -0.5 gives "0". The clamp
// stays just inside the 64-bit range because converting a double beyond it is undefined; NaN and
// the infinities give "0".
QString integerPart(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    return QString::number(qint64(std::clamp(std::trunc(value), -9.2e18, 9.2e18)));
}

// a ÷ b × 100, 0 when b is 0.
double percentOf(qint64 a, qint64 b)
{
    // The multiplication is done in double, so a very large count cannot overflow on the way. 1 of
    // 8 gives 12.5.
    return b == 0 ? 0.0 : double(a) * 100.0 / double(b);
}

QRgb half(QRgb color)
{
    return withAlpha(color, 0.5);
}

} // namespace

// The initialisers are positional, so both branches must follow the field order of PageColors.
PageColors pageColors(bool dark)
{
    if (dark)
        return {slate900, withAlpha(slate900, 0.4), slate700, slate200, slate400};
    return {white, white, slate200, slate800, slate500};
}

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3, and saturates at the ends of the
// 64-bit range, where llround() has no defined result. The infinities end up in the saturating
// branches too.
qint64 roundHalfAway(double value)
{
    // NaN compares false with everything, so it would pass both range tests below and reach
    // llround().
    if (std::isnan(value))
        return 0;
    if (value >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return std::llround(value);
}

// Works in whole tenths: 2.25 becomes 22.5, then 23, then "2.3".
QString oneDecimal(double value)
{
    const qint64 tenths = roundHalfAway(value * 10);
    const qint64 whole = std::abs(tenths) / 10;
    const qint64 fraction = std::abs(tenths) % 10;
    // The sign is written on its own because the whole part can be 0: -0.37 becomes -4 tenths, and
    // 0 alone would lose the minus. A value that rounds to no tenths, such as -0.04, prints as
    // "0.0".
    return QStringLiteral("%1%2.%3").arg(tenths < 0 ? "-" : "").arg(whole).arg(fraction);
}

QString rangeLabel(const QString& code)
{
    static const QHash<QString, QString> labels {
        {QStringLiteral("10m"), QStringLiteral("last 10 min")},
        {QStringLiteral("30m"), QStringLiteral("last 30 min")},
        {QStringLiteral("1h"), QStringLiteral("last hour")},
        {QStringLiteral("3h"), QStringLiteral("last 3 hours")},
        {QStringLiteral("6h"), QStringLiteral("last 6 hours")},
        {QStringLiteral("24h"), QStringLiteral("last 24 hours")},
        {QStringLiteral("1w"), QStringLiteral("last week")},
        {QStringLiteral("1m"), QStringLiteral("last month")},
        {QStringLiteral("all"), QStringLiteral("all time")},
    };
    // An unknown code is shown as it came, so a new range still gets a label before it is added to
    // the table.
    return labels.value(code, code);
}

// No id means all users. A known id gives the first name, or the email when that is blank. An id
// not in the list is shown by itself, cut to eight characters and an ellipsis: "a1b2c3d4e5"
// becomes "a1b2c3d4…".
QString displayUserName(const QList<AdminUser>& users, const std::optional<QString>& userId)
{
    if (!userId)
        return QStringLiteral("Everyone");
    for (const AdminUser& user : users) {
        if (user.id == *userId) {
            const QString first = user.firstName.trimmed();
            return first.isEmpty() ? user.email : first;
        }
    }
    if (userId->size() <= 8)
        return *userId;
    return userId->left(8) + QChar(0x2026);
}

// Works on its own copy of the list, so the caller's order is untouched.
QList<AdminUser> sortedForSheet(QList<AdminUser> users)
{
    // The email stands in for a blank first name, so such users are sorted among the names by
    // their address. Lower case makes "ann" and "Ann" equal.
    const auto key = [](const AdminUser& user) {
        return (user.firstName.trimmed().isEmpty() ? user.email : user.firstName).toLower();
    };
    // The stable sort leaves users with equal keys in the order they came, so the sheet does not
    // shuffle them between refreshes of the same list.
    std::stable_sort(users.begin(), users.end(),
        [&](const AdminUser& a, const AdminUser& b) { return key(a) < key(b); });
    return users;
}

QString sheetTitle(const AdminUser& user)
{
    if (user.firstName.isEmpty())
        return user.email;
    // Trimming removes the space left over when there is no last name: "Ann" and "" give "Ann".
    return (user.firstName + QLatin1Char(' ') + user.lastName).trimmed();
}

// Uses the same test as sheetTitle(): when the title is already the email, the subtitle is empty,
// so the address is not shown twice. The two tests must change together.
QString sheetSubtitle(const AdminUser& user)
{
    return user.firstName.isEmpty() ? QString() : user.email;
}

// Picks one successful detection row and does not add rows up, unlike geminiSuccessCount(). With
// several matching rows the first card can therefore show fewer calls than the total on the
// fail-rate card.
AdminEventStat pickStat(const QList<AdminEventStat>& stats)
{
    // Names form the outer loop, so a row with the preferred name wins even when a row with the
    // other name comes earlier in the list.
    for (const QString& name : kGeminiNames) {
        for (const AdminEventStat& stat : stats) {
            if (stat.name == name && event_range::isSuccess(stat.status))
                return stat;
        }
    }
    // Callers get a named row even when nothing matched, and need no separate case for its
    // absence.
    AdminEventStat placeholder;
    placeholder.category = QStringLiteral("external_call");
    placeholder.name = kGeminiNames[0];
    return placeholder;
}

// Adds up every successful detection row, whichever accepted name it carries. With
// geminiFailCount() it forms the denominator of the fail rate.
qint64 geminiSuccessCount(const QList<AdminEventStat>& stats)
{
    qint64 sum = 0;
    for (const AdminEventStat& stat : stats) {
        if (event_range::isDetectEvent(stat.name) && event_range::isSuccess(stat.status))
            sum += stat.count;
    }
    return sum;
}

qint64 geminiFailCount(const QList<AdminEventStat>& stats)
{
    qint64 sum = 0;
    for (const AdminEventStat& stat : stats) {
        if (event_range::isDetectEvent(stat.name) && event_range::isFailure(stat.status))
            sum += stat.count;
    }
    return sum;
}

// Returns five cards in a fixed order, whatever the statistics hold. With an empty list the two
// detection cards show a dash and the other three show 0. Each block has its own scope, so its
// counters do not leak into the next card.
QList<StatCard> statCards(const QList<AdminEventStat>& stats, const QString& range)
{
    const QString label = rangeLabel(range);
    const QString dot = QStringLiteral(" · ");
    QList<StatCard> cards;

    const AdminEventStat detect = pickStat(stats);
    {
        StatCard card;
        card.title = QStringLiteral("Scripture detect") + dot + label;
        // With no calls there is nothing to take a share of, so the card shows a dash and gets no
        // sub-line.
        if (detect.count == 0) {
            card.value = QStringLiteral("—");
        } else {
            card.value = QString::number(detect.count);
            // percentUnder() gives a fraction, hence the factor of 100. The slow share is the
            // remainder: 0.82 under one second and 0.97 under three give "82% under 1s · 3% over
            // 3s".
            card.subLine = QStringLiteral("%1% under 1s · %2% over 3s")
                               .arg(roundHalfAway(100 * detect.percentUnder(1000)))
                               .arg(roundHalfAway(100 * (1 - detect.percentUnder(3000))));
        }
        // arg() replaces a percent sign followed by digits, so a literal one in these texts must
        // not stand directly before a digit. A missing p50 or p95 reads as 0ms.
        card.explanation = QStringLiteral(
            "Scripture-detection calls answered by the service's own scripture reader in the %1 "
            "window. \"% under 1s\" = fast calls (operator sees the verse appear nearly in "
            "sync). \"% over 3s\" = the slow tail — each one risks tipping over the program's "
            "10s time-out. Underlying numbers: count %2, p50 %3ms, p95 %4ms.")
                               .arg(label)
                               .arg(detect.count)
                               .arg(detect.p50Ms.value_or(0))
                               .arg(detect.p95Ms.value_or(0));
        cards.append(card);
    }
    {
        // Counts failures of every category, detection calls included, so the same failure can
        // also appear in the fail-rate card.
        qint64 errors = 0;
        for (const AdminEventStat& stat : stats) {
            if (event_range::isFailure(stat.status))
                errors += stat.count;
        }
        cards.append(StatCard {
            .title = QStringLiteral("Errors / timeouts") + dot + label,
            .value = QString::number(errors),
            .subLine
            = errors != 0 ? QStringLiteral("across all categories") : QStringLiteral("all green"),
            .explanation = QStringLiteral(
                "Every event with status ≠ success in the %1 window: HTTP timeouts, 5xx, "
                "ws_disconnect_abnormal, parse failures, uncaught exceptions, permission "
                "denials. Compare against the success counts in the other cards to judge "
                "severity. Drill in via the Status filter chip (in the live feed below) to see "
                "which events are failing.")
                               .arg(label),
            .alert = errors > 0,
        });
    }
    {
        // Takes the first row of this name only, since averages and percentiles of several rows
        // could not simply be added.
        const AdminEventStat* slow = nullptr;
        for (const AdminEventStat& stat : stats) {
            if (stat.name == QLatin1String("ndi_capture_slow")) {
                slow = &stat;
                break;
            }
        }
        // A count other than 0 implies that slow is set. The sub-line below relies on this when it
        // dereferences the pointer.
        const qint64 count = slow ? slow->count : 0;
        cards.append(StatCard {
            .title = QStringLiteral("NDI slow frames") + dot + label,
            .value = QString::number(count),
            .subLine = count != 0 ? QStringLiteral("avg %1ms · p95 %2ms")
                                        .arg(slow->avgMs.value_or(0))
                                        .arg(slow->p95Ms.value_or(0))
                                  : QStringLiteral("no slow captures"),
            .explanation = QStringLiteral(
                "Frames where reading back the picture (to_byte_data > 50ms) or send (> 20ms) ran "
                "slow during "
                "the %1 window. Indicates receiver back-pressure (WiFi congestion), "
                "operator-side thermal throttling, or NDI library queue saturation. Zero = NDI "
                "is healthy.")
                               .arg(label),
            .alert = count > 50,
        });
    }
    {
        // Adds up all rows of this name whatever their status, so drops recorded under different
        // statuses still reach one figure.
        qint64 drops = 0;
        for (const AdminEventStat& stat : stats) {
            if (stat.name == QLatin1String("ws_disconnect_abnormal"))
                drops += stat.count;
        }
        cards.append(StatCard {
            .title = QStringLiteral("WS disconnects") + dot + label,
            .value = QString::number(drops),
            .subLine = drops != 0
                ? QStringLiteral("service = deepgram (PocketSphinx speech port) or reverb "
                                 "(realtime endpoint)")
                : QStringLiteral("no abnormal closes"),
            .explanation = QStringLiteral(
                "Abnormal WebSocket closes (operator didn't hit Stop) during the %1 window. "
                "Speech drops (metadata.service \"deepgram\") = lost transcription from the local "
                "recogniser mid-sermon. Realtime drops (\"reverb\") = follow-display / admin-feed "
                "glitch. Check metadata.service to distinguish.")
                               .arg(label),
            .alert = drops > 5,
        });
    }
    {
        const qint64 ok = geminiSuccessCount(stats);
        const qint64 fail = geminiFailCount(stats);
        // Only detection rows that pass the success or the failure test enter the total.
        const qint64 total = ok + fail;
        StatCard card;
        card.title = QStringLiteral("Detect fail rate") + dot + label;
        if (total == 0) {
            card.value = QStringLiteral("—");
            card.subLine = QStringLiteral("no detect calls");
        } else {
            const double rate = percentOf(fail, total);
            // Small rates keep a decimal, where it matters: 3 of 80 is 3.75 and shows "3.8%",
            // while 12 of 80 shows "15%".
            card.value = (rate < 10 ? oneDecimal(rate) : QString::number(roundHalfAway(rate)))
                + QLatin1Char('%');
            card.subLine = QStringLiteral("%1 fail / %2 total").arg(fail).arg(total);
            // The alert compares the unrounded rate, not the text shown.
            card.alert = rate >= 10;
        }
        card.explanation = QStringLiteral(
            "Percentage of scripture-detection calls that failed (timeout / error / "
            "network-reset) in the %1 window. <5% = healthy. 5-10% = watch (a busy service or "
            "an unsteady connection to it). >10% sustained = operator is losing detections — "
            "check the service's log + the Failure Rate chart below for which endpoint is "
            "dominating.")
                               .arg(label);
        cards.append(card);
    }
    return cards;
}

// All shares have the same denominator, kpis.total, and a total of 0 makes each of them "0.0%".
// The flag that ends an entry compares the unrounded share, so 5.04 reads "5.0%" and is still
// flagged.
QList<Kpi> detectLatencyKpis(const DetectLatencyKpis& kpis)
{
    const auto percent = [&](qint64 part) { return percentOf(part, kpis.total); };
    // Empty answers are counted among the successes and have to be taken out. With a total of 200,
    // 180 successes and 30 empty, this gives 75% with a result and 15% empty.
    const double withResult = percent(kpis.success - kpis.empty);
    const double empty = percent(kpis.empty);
    const double timeout = percent(kpis.timeout);
    const double error = percent(kpis.error);
    const auto text = [](double value) { return oneDecimal(value) + QLatin1Char('%'); };
    return {
        {QStringLiteral("Total"), QString::number(kpis.total), false},
        {QStringLiteral("With Result"), text(withResult), false},
        {QStringLiteral("Empty"), text(empty), empty > 70},
        {QStringLiteral("Timeout"), text(timeout), timeout > 5},
        {QStringLiteral("Error"), text(error), error > 5},
    };
}

// Shortens an axis value according to its unit. For "ms", 850 gives "850ms", 2000 gives "2s" and
// 1500 gives "1.5s". For any unit other than "ms" and "%", 1500 gives "1.5k" and the unit is not
// printed.
QString formatYTick(const QString& unit, double value)
{
    if (!std::isfinite(value))
        value = 0;
    if (unit == QLatin1String("ms")) {
        if (value < 1000)
            return integerPart(value) + QStringLiteral("ms");
        // Whole seconds drop the decimal; the exact comparison works because multiples of 1000 are
        // held exactly in a double.
        if (std::fmod(value, 1000.0) == 0)
            return integerPart(value / 1000) + QLatin1Char('s');
        return oneDecimal(value / 1000) + QLatin1Char('s');
    }
    if (unit == QLatin1String("%")) {
        if (value >= 1)
            return integerPart(value) + QLatin1Char('%');
        // Cutting off the fraction would turn a small rate into 0%, so below 1 a decimal is kept:
        // 0.25 gives "0.3%".
        if (value > 0)
            return oneDecimal(value) + QLatin1Char('%');
        return QStringLiteral("0%");
    }
    if (value >= 1000)
        return oneDecimal(value / 1000) + QLatin1Char('k');
    return integerPart(value);
}

// A quarter of the range gives five labels. The floor of 1 keeps the step positive for an empty or
// reversed range.
double LineChartModel::xLabelStep() const
{
    return std::max(1.0, (maxX - minX) / 4);
}

QList<double> LineChartModel::yLabelValues() const
{
    QList<double> values;
    // Written as a negation so that a NaN step is refused as well as zero and negative ones.
    if (!(yLabelStep > 0) || !std::isfinite(maxY))
        return values;
    // A hair of slack so a top that is a whole multiple still gets its label.
    for (int i = 0; i <= 1000; ++i) {
        // Multiplying afresh each time avoids the error that repeated adding would build up. The
        // loop bound caps the list at 1001 labels if the step is tiny compared with the range.
        const double y = minY + i * yLabelStep;
        if (y > maxY + yLabelStep * 1e-9)
            break;
        values.append(y);
    }
    return values;
}

QList<double> LineChartModel::xLabelValues() const
{
    QList<double> values;
    const double step = xLabelStep();
    // Labels read hours and minutes: closer than a minute apart they would repeat one another
    // (one bucket widened to a minute gave five of one label). A span of a minute at most (one
    // bucket) is labelled once, in its middle, at the bucket; a longer one at its whole minutes.
    constexpr double kMinuteMs = 60000;
    // A step under a minute means a range under four minutes. From 10:00:30 to 10:03:30 the step
    // would be 45 seconds, so the labels go to 10:01, 10:02 and 10:03 instead.
    if (step < kMinuteMs && std::isfinite(minX) && std::isfinite(maxX)) {
        if (maxX - minX > kMinuteMs) {
            for (double x = std::ceil(minX / kMinuteMs) * kMinuteMs; x <= maxX; x += kMinuteMs)
                values.append(x);
        }
        // Reached with no values for a range of a minute or less. After widenZeroSpan() the middle
        // is the single bucket's own time.
        if (values.isEmpty())
            values.append((minX + maxX) / 2);
        return values;
    }
    // For longer ranges the labels sit at both ends and the quarters between: an hour gives 0, 15,
    // 30, 45 and 60 minutes from the start.
    for (int i = 0; i <= 4; ++i) {
        const double x = minX + i * step;
        if (x > maxX + step * 1e-9)
            break;
        values.append(x);
    }
    return values;
}

// Gives a range without length, as a single bucket leaves it, a minute centred on that bucket. A
// drawing that divides by the range then has something to divide by, and xLabelValues() places its
// one label in the middle.
void widenZeroSpan(double& minX, double& maxX)
{
    if (!(maxX > minX)) {
        const double middle = minX;
        minX = middle - 30000;
        maxX = middle + 30000;
    }
}

// Formats in the computer's time zone. A value that is not finite must be caught first, since its
// conversion to an integer is undefined.
QString hhmm(double xMs)
{
    if (!std::isfinite(xMs))
        return QStringLiteral("00:00");
    return QDateTime::fromMSecsSinceEpoch(qint64(xMs))
        .toLocalTime()
        .toString(QStringLiteral("HH:mm"));
}

namespace {

// Every x in these charts comes from here, so points, ranges and deploy markers share one scale.
// Present-day milliseconds fit a double exactly.
double xOf(const QDateTime& time)
{
    return double(time.toMSecsSinceEpoch());
}

// Grid lines every `step` from 0 up to `top`, each styled by `style`.
void addGrid(LineChartModel& model, double step, const std::function<ChartRule(double)>& style)
{
    // model.maxY has to be set before the call, because it ends the loop. A zero, negative or NaN
    // step adds no lines, and at most 1001 are added.
    if (!(step > 0))
        return;
    for (int i = 0; i <= 1000; ++i) {
        const double y = i * step;
        if (y > model.maxY + step * 1e-9)
            break;
        model.rules.append(style(y));
    }
}

ChartRule plainGrid(double y, bool dark)
{
    return ChartRule {.at = y, .color = half(pageColors(dark).border), .width = 1};
}

} // namespace

// Draws p50 and p95 per bucket, with a y scale in whole seconds. Hiding a line only leaves it out
// of the model: ranges are taken from all buckets first, so the axes stay put when a line is
// switched off.
LineChartModel detectLatencyChart(
    const DetectLatencyData& data, const QSet<QString>& hiddenLines, bool dark)
{
    LineChartModel model;
    model.unit = QStringLiteral("ms");
    model.leftReservedPx = 44;
    model.bottomReservedPx = 22;
    // An empty result carries only the caption, the unit and the margins; no range is set.
    if (data.buckets.isEmpty()) {
        model.emptyCaption = QStringLiteral("No successful detect calls in this range");
        return model;
    }
    ChartLine p50 {.name = QStringLiteral("p50"), .color = sky, .width = 2};
    ChartLine p95 {.name = QStringLiteral("p95"), .color = red, .width = 2};
    double maxP95 = 0;
    // Starting from opposite infinities lets the first bucket set both ends without a special
    // case.
    model.minX = std::numeric_limits<double>::infinity();
    model.maxX = -std::numeric_limits<double>::infinity();
    for (const DetectLatencyBucket& bucket : data.buckets) {
        const double x = xOf(bucket.t);
        model.minX = std::min(model.minX, x);
        model.maxX = std::max(model.maxX, x);
        // A bucket without a percentile adds no point for that line but still counts towards the
        // time range above.
        if (bucket.p50Ms)
            p50.points.append({x, double(*bucket.p50Ms)});
        if (bucket.p95Ms) {
            p95.points.append({x, double(*bucket.p95Ms)});
            maxP95 = std::max(maxP95, double(*bucket.p95Ms));
        }
    }
    widenZeroSpan(model.minX, model.maxX);
    if (!hiddenLines.contains(QStringLiteral("p50")) && !p50.points.isEmpty())
        model.lines.append(p50);
    if (!hiddenLines.contains(QStringLiteral("p95")) && !p95.points.isEmpty())
        model.lines.append(p95);
    // Adds a tenth of headroom and rounds up to a full second, with 1000 as the least. A highest
    // p95 of 950 gives 1045 and so 2000; one of 2000 gives 3000.
    const double top = maxP95 == 0 ? 1 : maxP95;
    model.maxY = std::max(1000.0, std::ceil(top * 1.1 / 1000) * 1000);
    model.yLabelStep = 1000;
    const QRgb border = pageColors(dark).border;
    // Lines come every half second but labels every second, so the lines without a label are drawn
    // thinner, dashed and paler. maxY is already set, as addGrid() needs.
    addGrid(model, 500, [&](double y) {
        if (std::fmod(y, 1000.0) == 0)
            return ChartRule {.at = y, .color = border, .width = 0.6};
        return ChartRule {.at = y, .color = half(border), .width = 0.4, .dash = {3, 4}};
    });
    return model;
}

// The names are in order of preference: the first name found wins, even if its series has no
// buckets. No match gives an empty series, so callers test the buckets for both cases.
AdminEventSeries pickSeries(const AdminEventTimeseries& timeseries, const QStringList& names)
{
    for (const QString& name : names) {
        for (const AdminEventSeries& series : timeseries.series) {
            if (series.name == name)
                return series;
        }
    }
    return {};
}

// Estimates what the service adds to a detection call: the p95 of the whole request less the p95
// of the model event in the same bucket. The latest difference decides status text and colour, and
// all of them make up the chart. When the data does not suffice, the figure returns early with a
// subtitle saying why and no chart assigned.
OverheadFigure overheadFigure(const AdminEventTimeseries& timeseries, bool dark)
{
    OverheadFigure figure;
    figure.title = QStringLiteral("Service overhead");
    const AdminEventSeries roundtrip = pickSeries(
        timeseries, {QStringLiteral("roundtrip.detect-gemini"), QStringLiteral("detect-gemini")});
    const AdminEventSeries model = pickSeries(timeseries, {kGeminiNames[0], kGeminiNames[1]});
    if (roundtrip.buckets.isEmpty() || model.buckets.isEmpty()) {
        figure.subtitle = QStringLiteral("Need both detect-gemini and gemini_detect_scripture in "
                                         "the active range. Try a longer window.");
        return figure;
    }
    // Keyed by the exact start of a bucket, so the two series only match where their buckets start
    // at the same millisecond. If an instant occurs twice, the later figure replaces the earlier
    // one.
    QHash<qint64, qint64> modelP95;
    for (const AdminEventBucket& bucket : model.buckets) {
        if (bucket.p95Ms)
            modelP95.insert(bucket.t.toMSecsSinceEpoch(), *bucket.p95Ms);
    }
    QList<QPointF> points;
    QDateTime latest;
    for (const AdminEventBucket& bucket : roundtrip.buckets) {
        // The iterator is compared with the end before it is dereferenced, and buckets lacking
        // either figure are skipped instead of counted as 0.
        const auto found = modelP95.constFind(bucket.t.toMSecsSinceEpoch());
        if (!bucket.p95Ms || found == modelP95.constEnd())
            continue;
        // In doubles: two 64-bit figures far apart must not wrap round.
        const double overhead
            = std::clamp(double(*bucket.p95Ms) - double(*found), 0.0, 2147483648.0);
        // 850 against 700 gives 150, while 700 against 850 is held at 0, since a negative overhead
        // would make no sense on the chart.
        points.append({xOf(bucket.t), overhead});
        // The last match in list order counts as the latest. This, and the range taken from the
        // first and last points below, needs buckets that run from oldest to newest.
        latest = bucket.t;
        figure.latestOverheadMs = qint64(overhead);
    }
    if (points.isEmpty()) {
        figure.subtitle
            = QStringLiteral("Series aligned, but no overlapping buckets in the active range yet.");
        return figure;
    }
    // latestOverheadMs was set along with each point, so it holds a value whenever points is not
    // empty. The early return above has to stay before this line.
    const qint64 v = *figure.latestOverheadMs;
    QString status;
    // Below 100 is green, 100 to 299 amber, 300 and up red, so 150 reads as "watch". The dashed
    // rules at 100 and 300 further down repeat these limits and must change with them.
    if (v < 100) {
        status = QStringLiteral("healthy — the service adds %1ms").arg(v);
        figure.statusColor = green;
    } else if (v < 300) {
        status = QStringLiteral("watch — the service adds %1ms").arg(v);
        figure.statusColor = amber;
    } else {
        status = QStringLiteral("problem — the service adds %1ms").arg(v);
        figure.statusColor = red;
    }
    figure.subtitle = status + QStringLiteral(" · latest bucket ") + hhmm(xOf(latest));
    // The longer title names the two series subtracted and is set only once there is a result to
    // show.
    figure.title = QStringLiteral("Service overhead (detect-gemini − gemini_detect_scripture)");

    LineChartModel chart;
    chart.unit = QStringLiteral("ms");
    chart.leftReservedPx = 56;
    chart.bottomReservedPx = 28;
    double largest = 0;
    for (const QPointF& point : points)
        largest = std::max(largest, point.y());
    // Taking at least 300 keeps the "300ms problem" rule in view even when all figures are low:
    // the axis then ends at 360, with a label every 90. A largest figure of 500 gives 600 and 150.
    chart.maxY = 1.2 * std::max(largest, 300.0);
    chart.minX = points.first().x();
    chart.maxX = points.last().x();
    widenZeroSpan(chart.minX, chart.maxX);
    chart.yLabelStep = std::max(1.0, chart.maxY / 4);
    addGrid(chart, chart.yLabelStep, [&](double y) { return plainGrid(y, dark); });
    chart.lines.append(ChartLine {.name = QStringLiteral("overhead"),
        .color = figure.statusColor,
        .width = 2.5,
        .points = points,
        .fill = withAlpha(figure.statusColor, 0.08)});
    chart.rules.append(ChartRule {.at = 100,
        .color = withAlpha(green, 0.35),
        .dash = {4, 4},
        .aboveData = true,
        .label = QStringLiteral("100ms healthy"),
        .labelColor = withAlpha(green, 0.35)});
    chart.rules.append(ChartRule {.at = 300,
        .color = withAlpha(red, 0.35),
        .dash = {4, 4},
        .aboveData = true,
        .label = QStringLiteral("300ms problem"),
        .labelColor = withAlpha(red, 0.35)});
    // Deploy markers do not widen the time range, so one may lie outside minX to maxX. They carry
    // no label here, unlike in multiLineChart().
    for (const AdminEventDeployMarker& marker : timeseries.deployMarkers) {
        chart.rules.append(ChartRule {.direction = ChartRule::Direction::vertical,
            .at = xOf(marker.t),
            .color = withAlpha(slate500, 0.5),
            .dash = {4, 4},
            .aboveData = true});
    }
    figure.chart = chart;
    return figure;
}

QString overheadTooltip(const QPointF& point)
{
    return hhmm(point.x()) + QStringLiteral("\nService overhead  ") + integerPart(point.y())
        + QStringLiteral(" ms");
}

// Wraps round when there are more series than colours. The second modulo keeps a negative index
// within the array: with five colours, -1 becomes 4.
QRgb paletteColor(qsizetype index)
{
    const qsizetype n = std::size(kPalette);
    return kPalette[((index % n) + n) % n];
}

// The count is there for every bucket, so this returns a value each time; the optional is what
// multiLineChart() expects of a value function.
std::optional<double> volumeValue(const AdminEventBucket& bucket)
{
    return double(bucket.count);
}

// A bucket without events has no rate. Returning nothing leaves out the point, whereas 0 would
// claim that nothing failed. 3 failures of 12 give 25.
std::optional<double> failureRateValue(const AdminEventBucket& bucket)
{
    if (bucket.count <= 0)
        return std::nullopt;
    return double(bucket.failCount) / double(bucket.count) * 100.0;
}

// Keeps the series that failed at least once in the range, in their given order and with all their
// buckets, those without failures included.
QList<AdminEventSeries> failingSeries(const QList<AdminEventSeries>& series)
{
    QList<AdminEventSeries> failing;
    for (const AdminEventSeries& s : series) {
        // Names without a dot are left out however often they failed, "detect-gemini" and
        // "http_5xx" for instance.
        if (!s.name.contains(QLatin1Char('.')))
            continue;
        const bool failed = std::any_of(s.buckets.begin(), s.buckets.end(),
            [](const AdminEventBucket& bucket) { return bucket.failCount > 0; });
        if (failed)
            failing.append(s);
    }
    return failing;
}

// Draws any figure that can be read from a bucket; value chooses it, such as volumeValue() or
// failureRateValue(). Unlike in detectLatencyChart(), hidden series do not count towards the
// ranges, so hiding a tall one lets the others fill the height.
LineChartModel multiLineChart(const QList<AdminEventSeries>& series,
    const QSet<QString>& hiddenNames, const QList<AdminEventDeployMarker>& deployMarkers,
    const BucketValue& value, const QString& unit, bool dark)
{
    LineChartModel model;
    model.unit = unit;
    model.leftReservedPx = 56;
    model.bottomReservedPx = 28;
    // Holds positions in the full list, not copies. The colour is taken from that position, so a
    // series keeps its colour when others are hidden.
    QList<qsizetype> visible;
    for (qsizetype i = 0; i < series.size(); ++i) {
        if (!hiddenNames.contains(series[i].name))
            visible.append(i);
    }
    if (visible.isEmpty()) {
        model.emptyCaption = QStringLiteral("No data in this range (or all series hidden)");
        return model;
    }
    double minX = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxV = 0;
    for (const qsizetype i : visible) {
        ChartLine line {.name = series[i].name, .color = paletteColor(i), .width = 2};
        for (const AdminEventBucket& bucket : series[i].buckets) {
            const double x = xOf(bucket.t);
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            // A bucket with no value still stretches the time range, but adds no point. Infinite
            // and NaN values are dropped too, as they would spoil maxV.
            const std::optional<double> v = value(bucket);
            if (v && std::isfinite(*v)) {
                line.points.append({x, *v});
                maxV = std::max(maxV, *v);
            }
        }
        model.lines.append(line);
    }
    // minX is still infinite only if no visible series had a bucket. The lines added so far have
    // no points, so they are cleared to leave just the caption.
    if (!std::isfinite(minX)) {
        model.lines.clear();
        model.emptyCaption = QStringLiteral("No samples in range");
        return model;
    }
    // A flat line at 0 would give an axis without height; 1 stands in for the largest value.
    if (maxV == 0)
        maxV = 1;
    model.minX = minX;
    model.maxX = maxX;
    widenZeroSpan(model.minX, model.maxX);
    model.maxY = 1.1 * maxV;
    // The step is a quarter of the largest value, not of the axis: 40 gives an axis to 44 and
    // labels at 0, 10, 20, 30 and 40. The floor of 1 keeps small counts on whole numbers, so 2
    // gives 0, 1 and 2.
    model.yLabelStep = std::max(1.0, maxV / 4);
    addGrid(model, model.yLabelStep, [&](double y) { return plainGrid(y, dark); });
    for (const AdminEventDeployMarker& marker : deployMarkers) {
        model.rules.append(ChartRule {.direction = ChartRule::Direction::vertical,
            .at = xOf(marker.t),
            .color = half(pageColors(dark).secondaryText),
            .dash = {4, 4},
            .aboveData = true,
            .label = deployShortLabel(marker.kind),
            .labelColor = slate500});
    }
    return model;
}

// The value loses its fraction, so a failure rate of 12.7 reads "12 %". A series without a name is
// shown as "?".
QString multiLineTooltipLine(const QString& name, double value, const QString& unit)
{
    return (name.isEmpty() ? QStringLiteral("?") : name) + QStringLiteral("  ") + integerPart(value)
        + QLatin1Char(' ') + unit;
}

// Matches the whole kind; one that is not known still gets a marker text, "⬆ deploy".
QString deployShortLabel(const QString& kind)
{
    if (kind == QLatin1String("ship_prod_backend"))
        return QStringLiteral("⬆ backend");
    if (kind == QLatin1String("ship_prod_web"))
        return QStringLiteral("⬆ web");
    if (kind == QLatin1String("ship_prod_dmg"))
        return QStringLiteral("⬆ dmg");
    return QStringLiteral("⬆ deploy");
}

// Looks for the exact name first, then for a known prefix, and returns nothing for the rest, which
// lets answeredHereNote() leave such names out.
std::optional<QString> answeredHereBy(const QString& name)
{
    // Older names ("gemini_detect_scripture", "detect-gemini") mean what the current ones do.
    static const QHash<QString, QString> table {
        {QStringLiteral("gemini.detect_scripture"),
            QStringLiteral("local scripture detector (service)")},
        {QStringLiteral("gemini_detect_scripture"),
            QStringLiteral("local scripture detector (service)")},
        {QStringLiteral("roundtrip.detect-gemini"),
            QStringLiteral("detection request to the local service")},
        {QStringLiteral("detect-gemini"), QStringLiteral("detection request to the local service")},
        {QStringLiteral("roundtrip.detect-fts"), QStringLiteral("local full-text verse search")},
        {QStringLiteral("detect-fts"), QStringLiteral("local full-text verse search")},
        {QStringLiteral("roundtrip.detect-song-gemini"),
            QStringLiteral("service's built-in hymns")},
        {QStringLiteral("gemini.match_song"), QStringLiteral("not recorded here")},
        {QStringLiteral("gemini_match_song"), QStringLiteral("not recorded here")},
        {QStringLiteral("gemini.define_word"), QStringLiteral("not recorded here")},
        {QStringLiteral("gemini_define_word"), QStringLiteral("not recorded here")},
        {QStringLiteral("gemini.lookup_passage"), QStringLiteral("not recorded here")},
        {QStringLiteral("gemini_lookup_passage"), QStringLiteral("not recorded here")},
        {QStringLiteral("roundtrip.passage.lookup-gemini"),
            QStringLiteral("nothing answers it here")},
        {QStringLiteral("roundtrip.passage.lookup-fts"),
            QStringLiteral("local full-text passage search")},
        {QStringLiteral("roundtrip.define"), QStringLiteral("WordNet on the service")},
        {QStringLiteral("roundtrip.define-mw"), QStringLiteral("WordNet on the service")},
        {QStringLiteral("roundtrip.config.stt-key"),
            QStringLiteral("key for the PocketSphinx speech port")},
        {QStringLiteral("config.stt-key"), QStringLiteral("key for the PocketSphinx speech port")},
        {QStringLiteral("roundtrip.config.realtime"),
            QStringLiteral("address of the realtime endpoint")},
        {QStringLiteral("config.realtime"), QStringLiteral("address of the realtime endpoint")},
        {QStringLiteral("roundtrip.broadcasting.auth"),
            QStringLiteral("realtime endpoint's channel check")},
        {QStringLiteral("broadcasting.auth"), QStringLiteral("realtime endpoint's channel check")},
        {QStringLiteral("roundtrip.auth.google"), QStringLiteral("local sign-in")},
        {QStringLiteral("ws_disconnect_abnormal"),
            QStringLiteral("speech port (deepgram) or realtime endpoint (reverb)")},
        {QStringLiteral("deepgram.auth_grant"),
            QStringLiteral("PocketSphinx speech port key, not recorded here")},
        {QStringLiteral("deepgram_auth_grant"),
            QStringLiteral("PocketSphinx speech port key, not recorded here")},
    };
    // The table has to be tried before the prefixes: "deepgram.auth_grant" has a more precise text
    // of its own, which the "deepgram." rule would otherwise hide.
    if (const auto found = table.constFind(name); found != table.cend())
        return *found;
    if (name.startsWith(QLatin1String("deepgram.")) || name.startsWith(QLatin1String("deepgram_")))
        return QStringLiteral("PocketSphinx speech port");
    if (name.startsWith(QLatin1String("reverb.")) || name.startsWith(QLatin1String("reverb_")))
        return QStringLiteral("realtime endpoint");
    return std::nullopt;
}

// Joins the known names as "Here: a · x; b · y". Names without an answer are skipped, and if none
// is known the result is empty, without the leading "Here: ".
QString answeredHereNote(const QStringList& names)
{
    QStringList parts;
    for (const QString& name : names) {
        if (const std::optional<QString> here = answeredHereBy(name))
            parts.append(name + QStringLiteral(" · ") + *here);
    }
    return parts.isEmpty() ? QString()
                           : QStringLiteral("Here: ") + parts.join(QStringLiteral("; "));
}

// Explains an event by its exact name. There is no prefix rule as in answeredHereBy(), so a new
// event needs its own entry here even if the other table already covers it.
std::optional<QString> describeEvent(const QString& name)
{
    // One text serves both names of this event. It has to be set up before the table, whose
    // initialiser copies it.
    static const QString clientEvents = QStringLiteral(
        "POST /client-events — the app's batched telemetry flush. It should never show up in "
        "this chart: the client leaves it out of its own logging so the flush does not log "
        "itself in a feedback loop. Seeing it here means the skip-list is broken.");
    static const QHash<QString, QString> table {
        {QStringLiteral("roundtrip.broadcasting.auth"),
            QStringLiteral("Realtime channel authorisation. Fires once per private channel "
                           "subscribe (follow display, admin events). Should be "
                           "millisecond-fast; spikes here = backend slowness on the auth check "
                           "(rare).")},
        {QStringLiteral("roundtrip.config.stt-key"),
            QStringLiteral("Mints a fresh key for the local speech recogniser's stream. Fires when "
                           "the operator hits Start + on every reconnect. Count ≈ how many "
                           "session starts happened.")},
        {QStringLiteral("roundtrip.config.realtime"),
            QStringLiteral("Returns the realtime server's host, port and key so the app can open "
                           "its WebSocket. Called once per page load. Low volume, low stakes.")},
        {QStringLiteral("roundtrip.detect-gemini"),
            QStringLiteral("POST /detect-gemini — full handler for scripture detection from the "
                           "client's perspective, answered by the service's own scripture reader. "
                           "Fires every 5-second transcript window. Total time = auth + the "
                           "reader + post-filter + response. Compare against "
                           "gemini.detect_scripture to see how much the rest of the service adds "
                           "on top of the reader itself.")},
        {QStringLiteral("roundtrip.detect-fts"),
            QStringLiteral("Full-text scripture-detection path. Fires alongside detect-gemini "
                           "as a deterministic fallback. Should be <200ms even at scale.")},
        {QStringLiteral("roundtrip.detect-song-gemini"),
            QStringLiteral("Song identification against the service's built-in hymns. Fires "
                           "when the Songs pill is active.")},
        {QStringLiteral("roundtrip.sessions"),
            QStringLiteral("CRUD for transcription sessions. Hits when the operator hits Start "
                           "(creates), and on history page reads.")},
        {QStringLiteral("roundtrip.sessions.end"),
            QStringLiteral("POST /sessions/{id}/end — Stop button. Records the end reason "
                           "(manual / idle / kicked / etc). One per real session.")},
        {QStringLiteral("roundtrip.client-events"), clientEvents},
        {QStringLiteral("roundtrip.define"),
            QStringLiteral(
                "POST /define — WordNet dictionary lookup on the service. Fires when the "
                "operator taps a word in the live display.")},
        {QStringLiteral("roundtrip.define-mw"),
            QStringLiteral("POST /define-mw — WordNet dictionary lookup on the service, the same "
                           "answer as /define for another card.")},
        {QStringLiteral("roundtrip.passage.lookup-fts"),
            QStringLiteral("POST /passage/lookup-fts — full-text free-text passage search "
                           "from the Context panel.")},
        {QStringLiteral("roundtrip.passage.lookup-gemini"),
            QStringLiteral("POST /passage/lookup-gemini — free-text passage search fallback when "
                           "the full-text search misses; nothing on this service answers it.")},
        {QStringLiteral("gemini.detect_scripture"),
            QStringLiteral("Time the service's scripture reader itself took for one transcript "
                           "window — the rest of the request lives in the roundtrip.detect-gemini "
                           "event. Long tail here = long windows of transcript to read.")},
        {QStringLiteral("gemini.match_song"),
            QStringLiteral("Time song identification itself took. The local service does not "
                           "record it.")},
        {QStringLiteral("gemini.define_word"),
            QStringLiteral("Time a dictionary lookup itself took. The local service does not "
                           "record it.")},
        {QStringLiteral("gemini.lookup_passage"),
            QStringLiteral("Time a free-text \"find me this verse\" query itself took. The local "
                           "service does not record it.")},
        {QStringLiteral("deepgram.auth_grant"),
            QStringLiteral("Time minting a speech key itself took. The local service does not "
                           "record it.")},
        {QStringLiteral("broadcasting.auth"),
            QStringLiteral("[legacy name] Realtime channel authorisation. See "
                           "roundtrip.broadcasting.auth for current rows.")},
        {QStringLiteral("config.stt-key"),
            QStringLiteral("[legacy name] Speech key mint. See roundtrip.config.stt-key.")},
        {QStringLiteral("config.realtime"),
            QStringLiteral("[legacy name] Realtime config fetch. See roundtrip.config.realtime.")},
        {QStringLiteral("detect-gemini"),
            QStringLiteral("[legacy name] See roundtrip.detect-gemini.")},
        {QStringLiteral("detect-fts"), QStringLiteral("[legacy name] See roundtrip.detect-fts.")},
        {QStringLiteral("gemini_detect_scripture"),
            QStringLiteral("[legacy name] See gemini.detect_scripture.")},
        {QStringLiteral("gemini_match_song"),
            QStringLiteral("[legacy name] See gemini.match_song.")},
        {QStringLiteral("gemini_define_word"),
            QStringLiteral("[legacy name] See gemini.define_word.")},
        {QStringLiteral("gemini_lookup_passage"),
            QStringLiteral("[legacy name] See gemini.lookup_passage.")},
        {QStringLiteral("deepgram_auth_grant"),
            QStringLiteral("[legacy name] See deepgram.auth_grant.")},
        {QStringLiteral("http_timeout"),
            QStringLiteral("Client-observed HTTP timeout — request exceeded the per-call budget "
                           "(15s default, 5s for background calls). Almost always "
                           "network-quality, occasionally a slow backend.")},
        {QStringLiteral("http_5xx"),
            QStringLiteral("Client-observed 5xx response. Mirrors backend error logs from the "
                           "client side, catches edge cases the server itself didn't see.")},
        {QStringLiteral("http_network_error"),
            QStringLiteral("Connection-level failure — SocketException, ClientException, DNS "
                           "error, connection-reset-by-peer, request abort. Distinct from "
                           "http_5xx because the server never sent a response. Usually network "
                           "instability or backend mid-deploy.")},
        {QStringLiteral("ws_disconnect_abnormal"),
            QStringLiteral("WebSocket dropped unexpectedly. metadata.service tells you whether it "
                           "was the speech stream (\"deepgram\": mid-sermon transcription loss) or "
                           "the realtime one (\"reverb\": follow-display / admin-feed glitch).")},
        {QStringLiteral("stt_permission_denied"),
            QStringLiteral("Mic permission was refused. Operator hits Start, OS prompt fires, "
                           "user says No. Tagged with platform (chrome, safari, etc).")},
        {QStringLiteral("stt_device_lost"),
            QStringLiteral("Selected mic disappeared mid-session — USB unplug, BT drop, driver "
                           "glitch. Auto-falls-back to system default.")},
        {QStringLiteral("uncaught_exception"),
            QStringLiteral("A UI-framework error caught by the global zone handler. "
                           "metadata.source names which of the three error hooks caught it; the "
                           "stack is truncated to 20 lines.")},
        {QStringLiteral("client-events"), clientEvents},
        {QStringLiteral("ndi_capture_slow"),
            QStringLiteral(
                "A single NDI frame where reading back the picture (to_byte_data > 50ms) "
                "or send (> 20ms) ran slow. Fires per slow frame, capped at 5/sec by the NDI "
                "loop. Indicates receiver back-pressure or thermal throttling.")},
        {QStringLiteral("ndi_capture_baseline"),
            QStringLiteral("NDI healthy heartbeat — one event per minute while NDI is "
                           "broadcasting. Used to confirm \"NDI is alive and timings are "
                           "normal\" between slow-event spikes.")},
    };
    const auto found = table.constFind(name);
    if (found == table.constEnd())
        return std::nullopt;
    return *found;
}

// Keeps successful rows of the two categories in which a duration is a waiting time, in the order
// given. Failed calls are left out so that time-outs do not distort the shares.
QList<AdminEventStat> latencySensitive(const QList<AdminEventStat>& stats)
{
    QList<AdminEventStat> picked;
    for (const AdminEventStat& stat : stats) {
        if (event_range::isSuccess(stat.status)
            && (stat.category == QLatin1String("external_call")
                || stat.category == QLatin1String("api_call")))
            picked.append(stat);
    }
    return picked;
}

// One row for each latency-sensitive event, giving the share answered within thresholdMs. The
// first eight in the given order are used, not the eight largest, so the order of stats decides
// which ones appear.
QList<DistributionRow> distributionRows(const QList<AdminEventStat>& stats, int thresholdMs)
{
    QList<DistributionRow> rows;
    for (const AdminEventStat& stat : latencySensitive(stats)) {
        if (rows.size() == 8)
            break;
        DistributionRow row;
        row.label = stat.name;
        row.fraction = stat.percentUnder(thresholdMs);
        // NaN would pass through the clamp below unchanged, so it has to be replaced first.
        if (!std::isfinite(row.fraction))
            row.fraction = 0;
        row.count = stat.count;
        row.percent = std::clamp(100 * row.fraction, 0.0, 100.0);
        row.text = QStringLiteral("%1% of %2").arg(roundHalfAway(row.percent)).arg(row.count);
        // The colour follows the unrounded share: 95.7 reads "96%" and is green, 80 is amber and
        // anything below 75 red.
        row.color = row.percent >= 95 ? green : row.percent >= 75 ? amber : red;
        rows.append(row);
    }
    return rows;
}

// An absent status equals none of these strings and falls through to the neutral colour, as an
// unknown one does.
QRgb statusColor(const std::optional<QString>& status)
{
    if (status == QStringLiteral("success"))
        return green;
    if (status == QStringLiteral("timeout") || status == QStringLiteral("client_error"))
        return amber;
    if (status == QStringLiteral("error"))
        return red;
    return slate500;
}

// Local time with milliseconds and no zone suffix, so the text is meant for reading on this
// computer; AdminEventsRepository::utcIso() makes the form sent to the service.
QString localIso(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Writes the event as indented JSON with the members inserted in reading order. Absent optional
// fields are left out instead of written as null, while the metadata is included even when empty.
QString eventAsJson(const AdminEvent& event)
{
    OrderedJson json = OrderedJson::object();
    json.insert(QStringLiteral("id"), event.id);
    json.insert(QStringLiteral("created_at"), localIso(event.createdAt));
    json.insert(QStringLiteral("category"), event.category);
    json.insert(QStringLiteral("name"), event.name);
    const auto text = [&](const char* key, const std::optional<QString>& value) {
        if (value)
            json.insert(QString::fromLatin1(key), *value);
    };
    text("status", event.status);
    text("provider", event.provider);
    text("model", event.model);
    // Handled apart from the text helper so that the duration stays a JSON number.
    if (event.durationMs)
        json.insert(QStringLiteral("duration_ms"), *event.durationMs);
    text("user_id", event.userId);
    text("session_id", event.sessionId);
    text("user_agent", event.userAgent);
    json.insert(QStringLiteral("metadata"),
        OrderedJson::fromJsonValue(QJsonObject::fromVariantMap(event.metadata)));
    return QString::fromUtf8(json.toJson(OrderedJson::Format::indented));
}

// Gives one "key: value" line per field, each ending in a line break, and leaves the metadata to
// metadataText().
QString eventSummary(const AdminEvent& event)
{
    QString summary;
    const auto line = [&](const char* key, const QString& value) {
        // Absent and empty fields are both skipped here, whereas eventAsJson() keeps a field that
        // is present but empty.
        if (!value.isEmpty())
            summary += QString::fromLatin1(key) + QStringLiteral(": ") + value + QLatin1Char('\n');
    };
    line("id", QString::number(event.id));
    line("created_at", localIso(event.createdAt));
    line("category", event.category);
    line("name", event.name);
    line("status", event.status.value_or(QString()));
    line("provider", event.provider.value_or(QString()));
    line("model", event.model.value_or(QString()));
    line("duration_ms", event.durationMs ? QString::number(*event.durationMs) : QString());
    line("user_id", event.userId.value_or(QString()));
    line("session_id", event.sessionId.value_or(QString()));
    line("user_agent", event.userAgent.value_or(QString()));
    return summary;
}

QString metadataText(const AdminEvent& event)
{
    // Says so in words, as an empty object would otherwise print as bare braces.
    if (event.metadata.isEmpty())
        return QStringLiteral("(empty)");
    return QString::fromUtf8(OrderedJson::fromJsonValue(QJsonObject::fromVariantMap(event.metadata))
                                 .toJson(OrderedJson::Format::indented));
}

QString copiedNotice(const AdminEvent& event)
{
    return QStringLiteral("Copied event #%1 to clipboard").arg(event.id);
}

} // namespace admin_events
