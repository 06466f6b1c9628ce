/*
 * Checks the functions that turn admin event statistics and time series into what the page shows:
 * cards, key figures, chart models, distribution rows and text. The helpers build records with
 * only the fields a case needs, and each test makes its own input, so the tests share no state and
 * can run in any order. Many expectations sit on an edge, such as rounding, a missing value, an
 * empty input or a limit where a colour changes.
 */
#include "core/style/app_colors.h"
#include "features/admin/models/admin_events_figures.h"
#include "platform/events/event_range.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace admin_events;

namespace {

// The map gives, for a limit in milliseconds, how many of the counted calls stayed below it:
// {1000, 8} with a count of 10 reads as 80% under 1s.
AdminEventStat stat(const QString& name, std::optional<QString> status, qint64 count,
    QMap<qint64, qint64> under = {}, const QString& category = QStringLiteral("external_call"))
{
    AdminEventStat s;
    s.category = category;
    s.name = name;
    s.status = status;
    s.count = count;
    s.underMs = under;
    return s;
}

AdminUser user(const QString& id, const QString& first, const QString& last, const QString& email)
{
    AdminUser u;
    u.id = id;
    u.firstName = first;
    u.lastName = last;
    u.email = email;
    return u;
}

// Minutes must stay within 0 to 59, or QTime is invalid. UTC keeps the epoch values that the
// charts compare free of the machine's time zone.
QDateTime at(int minute)
{
    return QDateTime(QDate(2026, 3, 1), QTime(10, minute), Qt::UTC);
}

AdminEventBucket bucket(
    int minute, qint64 count, qint64 failCount = 0, std::optional<qint64> p95 = std::nullopt)
{
    return AdminEventBucket {at(minute), count, failCount, p95};
}

TEST(AdminEventsFigures, RoundingAndTicks)
{
    EXPECT_EQ(roundHalfAway(2.5), 3);
    EXPECT_EQ(roundHalfAway(-2.5), -3);
    EXPECT_EQ(roundHalfAway(std::nan("")), 0);
    // 0.25 is exact in binary, so it is a true tie; rounding half to even would print 0.2.
    EXPECT_EQ(oneDecimal(0.25), "0.3");
    EXPECT_EQ(oneDecimal(8.333), "8.3");

    struct Case {
        const char* unit;
        double value;
        const char* label;
    };
    // These labels cut off rather than round: 999.9 stays 999ms and 12.9 gives 12%. A percentage
    // between 0 and 1 keeps a decimal, and a negative one shows as 0%. 3e12 calls are 3e9
    // thousands, more than a 32-bit int can hold.
    const Case cases[] = {
        {"ms", 999.9, "999ms"},
        {"ms", 1000, "1s"},
        {"ms", 1500, "1.5s"},
        {"ms", 2000, "2s"},
        {"%", 0.42, "0.4%"},
        {"%", 0, "0%"},
        {"%", -3, "0%"},
        {"%", 12.9, "12%"},
        {"calls", 2500, "2.5k"},
        {"calls", 999, "999"},
        {"calls", 3e12, "3000000000.0k"},
        {"calls", std::nan(""), "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatYTick(c.unit, c.value), c.label) << c.unit << " " << c.value;
}

TEST(AdminEventsFigures, RangeLabelsAndUserNames)
{
    EXPECT_EQ(rangeLabel("1h"), "last hour");
    EXPECT_EQ(rangeLabel("all"), "all time");
    EXPECT_EQ(rangeLabel("2h"), "2h");
    EXPECT_EQ(event_range::codes().size(), 9);

    const QList<AdminUser> users {user("1", "  Ruth ", "Moab", "ruth@example.org"),
        user("2", "   ", "Boaz", "boaz@example.org")};
    EXPECT_EQ(displayUserName(users, std::nullopt), "Everyone");
    EXPECT_EQ(displayUserName(users, QString("1")), "Ruth");
    EXPECT_EQ(displayUserName(users, QString("2")), "boaz@example.org");
    // An id without a matching user is shown as it is up to eight characters; a ninth makes it cut
    // to eight plus an ellipsis.
    EXPECT_EQ(displayUserName(users, QString("12345678")), "12345678");
    EXPECT_EQ(displayUserName(users, QString("123456789")), QString("12345678") + QChar(0x2026));

    // Blank first names sort by e-mail; the sheet titles them with their trimmed full name.
    const QList<AdminUser> sorted = sortedForSheet({user("3", "zed", "", "a@example.org"), users[1],
        user("4", "", "", "carol@x.org"), users[0]});
    QStringList ids;
    for (const AdminUser& u : sorted)
        ids << u.id;
    // A case-blind order of trimmed names would give 2, 4, 1, 3. User 1 leads because its stored
    // name starts with spaces and a capital, so at least one of these weighs in the order. User 3
    // sorts as zed, not by its e-mail.
    EXPECT_EQ(ids, (QStringList {"1", "2", "4", "3"}));
    EXPECT_EQ(sheetTitle(users[1]), "Boaz");
    EXPECT_EQ(sheetSubtitle(users[1]), "boaz@example.org");
    EXPECT_EQ(sheetTitle(sorted[2]), "carol@x.org");
    EXPECT_EQ(sheetSubtitle(sorted[2]), "");
}

TEST(AdminEventsFigures, StatCards)
{
    const QMap<qint64, qint64> under {{1000, 8}, {3000, 10}};
    QList<AdminEventStat> stats {
        stat("gemini_detect_scripture", "success", 2),
        stat("gemini.detect_scripture", "success", 10, under),
        stat("gemini.detect_scripture", "timeout", 1),
        stat("gemini.detect_scripture", std::nullopt, 7),
        stat("ndi_capture_slow", "error", 51),
        stat("ndi_capture_slow", "success", 3),
        stat("ws_disconnect_abnormal", "error", 4),
        stat("ws_disconnect_abnormal", "error", 2),
    };
    // stat() has no argument for the average. The index must keep pointing at the ndi_capture_slow
    // row with status error, whose figures the third card shows.
    stats[4].avgMs = 70;
    const QList<StatCard> cards = statCards(stats, "1h");
    ASSERT_EQ(cards.size(), 5);
    // The first card takes the success row of the dotted name alone: 10, not 12 with the
    // underscore name. 8 of 10 calls under 1000 ms give 80%, and 10 of 10 under 3000 ms leave 0%
    // over.
    EXPECT_EQ(cards[0].title, "Scripture detect · last hour");
    EXPECT_EQ(cards[0].value, "10");
    EXPECT_EQ(cards[0].subLine, "80% under 1s · 0% over 3s");
    // All failures together: 1 timeout + 51 + 4 + 2 = 58. The 7 calls without a status are not
    // counted.
    EXPECT_EQ(cards[1].value, "58");
    EXPECT_TRUE(cards[1].alert);
    EXPECT_EQ(cards[2].value, "51");
    EXPECT_EQ(cards[2].subLine, "avg 70ms · p95 0ms");
    EXPECT_TRUE(cards[2].alert);
    EXPECT_EQ(cards[3].value, "6");
    EXPECT_TRUE(cards[3].alert);
    // 1 failure of 13 calls; the statistic without a status is neither.
    EXPECT_EQ(cards[4].value, "7.7%");
    // The total is 2 + 10 + 1, so here the underscore name is counted too.
    EXPECT_EQ(cards[4].subLine, "1 fail / 13 total");

    const QList<StatCard> empty = statCards({}, "2h");
    EXPECT_EQ(empty[0].value, "—");
    EXPECT_EQ(empty[0].subLine, "");
    EXPECT_TRUE(empty[0].explanation.endsWith("count 0, p50 0ms, p95 0ms."));
    EXPECT_TRUE(empty[0].explanation.contains("in the 2h window"));
    EXPECT_EQ(empty[1].subLine, "all green");
    EXPECT_FALSE(empty[1].alert);
    EXPECT_EQ(empty[2].subLine, "no slow captures");
    EXPECT_EQ(empty[3].subLine, "no abnormal closes");
    EXPECT_EQ(empty[4].value, "—");
    EXPECT_EQ(empty[4].subLine, "no detect calls");

    struct Rate {
        qint64 fail;
        qint64 ok;
        const char* value;
        bool alert;
    };
    // 1 of 12 is 8.3%, 1 of 3 is 33% and 1 of 10 is 10%, which drops the decimal and already
    // raises the alert. Success and failure carry different spellings of the event name, so the
    // rate comes out right only if both are pooled.
    for (const Rate& r :
        {Rate {1, 11, "8.3%", false}, Rate {1, 2, "33%", true}, Rate {1, 9, "10%", true}}) {
        const QList<StatCard> c = statCards({stat("gemini.detect_scripture", "success", r.ok),
                                                stat("gemini_detect_scripture", "error", r.fail)},
            "1h");
        EXPECT_EQ(c[4].value, r.value);
        EXPECT_EQ(c[4].alert, r.alert) << r.value;
    }
}

TEST(AdminEventsFigures, KpisGuardATotalOfZero)
{
    const QList<Kpi> zero = detectLatencyKpis({});
    // The first figure is a plain count; the others are shares whose division by a total of zero
    // must yield 0.0%.
    for (const Kpi& kpi : zero.mid(1)) {
        EXPECT_EQ(kpi.value, "0.0%") << kpi.label.toStdString();
        EXPECT_FALSE(kpi.alert);
    }
    EXPECT_EQ(zero[0].value, "0");
    const QList<Kpi> kpis = detectLatencyKpis({1000, 940, 51, 9, 710});
    EXPECT_EQ(kpis[1].value, "23.0%");
    EXPECT_TRUE(kpis[2].alert);
    EXPECT_EQ(kpis[3].value, "5.1%");
    EXPECT_TRUE(kpis[3].alert);
    EXPECT_FALSE(kpis[4].alert);
}

TEST(AdminEventsFigures, DetectLatencyChartRangesAndGrid)
{
    DetectLatencyData data;
    // Each bucket holds its time, p50 and p95. The two gaps fall in different buckets, so each
    // line loses one point while the x axis still spans all three.
    data.buckets = {{at(0), 300, 2000}, {at(5), 400, std::nullopt}, {at(10), std::nullopt, 900}};
    const LineChartModel chart = detectLatencyChart(data, {}, false);
    EXPECT_EQ(chart.maxY, 3000);
    EXPECT_EQ(chart.minX, double(at(0).toMSecsSinceEpoch()));
    EXPECT_EQ(chart.maxX, double(at(10).toMSecsSinceEpoch()));
    ASSERT_EQ(chart.lines.size(), 2);
    EXPECT_EQ(chart.lines[0].points.size(), 2);
    EXPECT_EQ(chart.lines[0].color, AppColors::sky);
    EXPECT_EQ(chart.lines[1].points.size(), 2);
    // Grid every 500: solid at whole seconds, dashed between.
    ASSERT_EQ(chart.rules.size(), 7);
    EXPECT_TRUE(chart.rules[0].dash.isEmpty());
    EXPECT_EQ(chart.rules[1].dash, (QList<double> {3, 4}));
    EXPECT_EQ(chart.yLabelValues(), (QList<double> {0, 1000, 2000, 3000}));

    DetectLatencyData noTail;
    noTail.buckets = {{at(0), 300, std::nullopt}};
    const LineChartModel one = detectLatencyChart(noTail, {}, true);
    EXPECT_EQ(one.maxY, 1000);
    ASSERT_EQ(one.lines.size(), 1);
    EXPECT_EQ(one.lines[0].name, "p50");
    // A single bucket still gives the axis a span.
    EXPECT_LT(one.minX, one.maxX);

    const LineChartModel hidden
        = detectLatencyChart(data, {QStringLiteral("p50"), QStringLiteral("p95")}, false);
    // Hidden lines are not missing data: the chart goes empty without a caption, which appears
    // when there are no buckets at all.
    EXPECT_TRUE(hidden.lines.isEmpty());
    EXPECT_TRUE(hidden.emptyCaption.isEmpty());
    EXPECT_EQ(
        detectLatencyChart({}, {}, false).emptyCaption, "No successful detect calls in this range");
}

TEST(AdminEventsFigures, OverheadPairsBucketsByExactTime)
{
    AdminEventTimeseries ts;
    ts.to = at(30);
    ts.series = {
        {"roundtrip.detect-gemini", std::nullopt,
            {bucket(0, 1, 0, 500), bucket(5, 1, 0, 900), bucket(10, 1, 0, 100),
                bucket(15, 1, 0, 700)}},
        {"gemini_detect_scripture", std::nullopt,
            {bucket(0, 1, 0, 450), bucket(10, 1, 0, 300), bucket(15, 1, 0, 600)}},
    };
    ts.deployMarkers = {{at(12), "ship_prod_web"}};
    const OverheadFigure figure = overheadFigure(ts, false);
    ASSERT_TRUE(figure.chart);
    const ChartLine& line = figure.chart->lines[0];
    // 5 has no partner; 10 is below the model's time and clamps to 0.
    ASSERT_EQ(line.points.size(), 3);
    // 500 - 450 = 50, 100 - 300 clamps to 0, and 700 - 600 = 100; the last pair also sets the
    // status.
    EXPECT_EQ(line.points[0].y(), 50);
    EXPECT_EQ(line.points[1].y(), 0);
    EXPECT_EQ(line.points[2].y(), 100);
    EXPECT_EQ(figure.latestOverheadMs, 100);
    EXPECT_EQ(figure.statusColor, AppColors::amber);
    EXPECT_TRUE(figure.subtitle.startsWith("watch — the service adds 100ms · latest bucket "));
    // The axis reaches past 300, where the status turns to problem, though the highest point is
    // only 100.
    EXPECT_EQ(figure.chart->maxY, 360);
    EXPECT_EQ(figure.chart->minX, double(at(0).toMSecsSinceEpoch()));
    // The x axis ends at the last paired bucket, not at ts.to, which is minute 30.
    EXPECT_EQ(figure.chart->maxX, double(at(15).toMSecsSinceEpoch()));
    int vertical = 0;
    for (const ChartRule& rule : figure.chart->rules)
        vertical += rule.direction == ChartRule::Direction::vertical;
    EXPECT_EQ(vertical, 1);

    struct Status {
        qint64 overhead;
        QRgb color;
        const char* word;
    };
    // 99 is healthy, 100 was already watch above, 299 is still watch and 300 is a problem. The
    // last overhead is far beyond 32 bits and must come back as at most 2^31; its cast is needed
    // because shifting a plain int by 40 is undefined.
    for (const Status& s : {Status {99, AppColors::green, "healthy"},
             Status {299, AppColors::amber, "watch"}, Status {300, AppColors::red, "problem"},
             Status {qint64(1) << 40, AppColors::red, "problem"}}) {
        AdminEventTimeseries one;
        // The round trip is also found without its roundtrip. prefix, and the model's series under
        // either spelling of its name.
        one.series = {{"detect-gemini", std::nullopt, {bucket(0, 1, 0, 1000 + s.overhead)}},
            {"gemini.detect_scripture", std::nullopt, {bucket(0, 1, 0, 1000)}}};
        const OverheadFigure f = overheadFigure(one, true);
        EXPECT_EQ(f.statusColor, s.color);
        EXPECT_TRUE(f.subtitle.startsWith(s.word)) << f.subtitle.toStdString();
        EXPECT_LE(*f.latestOverheadMs, qint64(1) << 31);
    }

    AdminEventTimeseries missing;
    missing.series = {{"roundtrip.detect-gemini", std::nullopt, {bucket(0, 1, 0, 5)}}};
    EXPECT_FALSE(overheadFigure(missing, false).chart);
    EXPECT_TRUE(overheadFigure(missing, false).subtitle.startsWith("Need both"));
    // Both series now exist but at minutes 0 and 3, so no bucket has a partner and the message
    // differs from the one for an absent series.
    missing.series.append({"gemini.detect_scripture", std::nullopt, {bucket(3, 1, 0, 5)}});
    EXPECT_TRUE(overheadFigure(missing, false).subtitle.startsWith("Series aligned"));
}

TEST(AdminEventsFigures, MultiLineChartsAndFailingSeries)
{
    QList<AdminEventSeries> series;
    for (int i = 0; i < 9; ++i)
        series.append({QStringLiteral("s%1.x").arg(i), std::nullopt, {bucket(0, i), bucket(5, 0)}});
    const LineChartModel volume
        = multiLineChart(series, {}, {{at(3), "hotfix"}}, volumeValue, "calls", false);
    ASSERT_EQ(volume.lines.size(), 9);
    EXPECT_EQ(volume.lines[8].color, volume.lines[0].color);
    // Series i counts i calls in its first bucket, so the highest value is 8 and the axis gets a
    // tenth more.
    EXPECT_EQ(volume.maxY, 1.1 * 8);
    EXPECT_EQ(volume.yLabelStep, 2);
    EXPECT_EQ(volume.rules.last().label, "⬆ deploy");
    EXPECT_TRUE(volume.rules.last().aboveData);

    EXPECT_EQ(
        multiLineChart(series.mid(0, 1), {"s0.x"}, {}, volumeValue, "calls", false).emptyCaption,
        "No data in this range (or all series hidden)");
    EXPECT_EQ(multiLineChart({}, {}, {}, volumeValue, "calls", false).emptyCaption,
        "No data in this range (or all series hidden)");
    EXPECT_EQ(
        multiLineChart({{"a", std::nullopt, {}}}, {}, {}, volumeValue, "calls", false).emptyCaption,
        "No samples in range");
    // All zero: 0 to 1.1.
    const LineChartModel zeros
        = multiLineChart({{"a", std::nullopt, {bucket(0, 0)}}}, {}, {}, volumeValue, "calls", true);
    // 1.1 is what a highest value of 1 would give; a top of 0 would leave the axis without height.
    EXPECT_NEAR(zeros.maxY, 1.1, 1e-9);

    const QList<AdminEventSeries> mixed {
        {"http_timeout", std::nullopt, {bucket(0, 4, 4)}},
        {"roundtrip.define", std::nullopt, {bucket(0, 4, 0)}},
        {"gemini.match_song", std::nullopt, {bucket(0, 4, 1), bucket(5, 0, 0), bucket(10, 2, 2)}},
    };
    const QList<AdminEventSeries> failing = failingSeries(mixed);
    // Only gemini.match_song is left: roundtrip.define never failed, and http_timeout is dropped
    // although all 4 of its calls did.
    ASSERT_EQ(failing.size(), 1);
    const LineChartModel rate = multiLineChart(failing, {}, {}, failureRateValue, "%", false);
    ASSERT_EQ(rate.lines[0].points.size(), 2);
    EXPECT_EQ(rate.lines[0].points[0].y(), 25);
    EXPECT_EQ(rate.lines[0].points[1].y(), 100);
    // The empty bucket adds no point but still widens x.
    EXPECT_EQ(rate.maxX, double(at(10).toMSecsSinceEpoch()));
    // An empty series label shows as a question mark, and 12.7 is cut to 12.
    EXPECT_EQ(multiLineTooltipLine("", 12.7, "%"), "?  12 %");
}

TEST(AdminEventsFigures, LabelsAndDescriptions)
{
    EXPECT_EQ(deployShortLabel("ship_prod_backend"), "⬆ backend");
    EXPECT_EQ(deployShortLabel("ship_prod_web"), "⬆ web");
    EXPECT_EQ(deployShortLabel("ship_prod_dmg"), "⬆ dmg");
    EXPECT_EQ(deployShortLabel("rollback"), "⬆ deploy");
    EXPECT_TRUE(describeEvent("gemini_detect_scripture")->startsWith("[legacy name]"));
    // The roundtrip. prefix is optional for this known event; an unknown one gives nothing, and
    // letter case matters.
    EXPECT_EQ(describeEvent("client-events"), describeEvent("roundtrip.client-events"));
    EXPECT_FALSE(describeEvent("roundtrip.something-new"));
    EXPECT_FALSE(describeEvent("Gemini.detect_scripture"));
}

// The events keep their names; beside each the page says what answers it on this machine.
TEST(AdminEventsFigures, EachOutsideNamedEventSaysWhatAnswersItHere)
{
    const QList<std::pair<QString, QString>> answered {
        {"gemini.detect_scripture", "local scripture detector (service)"},
        {"gemini_detect_scripture", "local scripture detector (service)"},
        {"deepgram.stream", "PocketSphinx speech port"},
        {"deepgram.auth_grant", "PocketSphinx speech port key, not recorded here"},
        {"reverb.connect", "realtime endpoint"},
        {"roundtrip.auth.google", "local sign-in"},
        {"roundtrip.config.stt-key", "key for the PocketSphinx speech port"},
        {"ws_disconnect_abnormal", "speech port (deepgram) or realtime endpoint (reverb)"},
    };
    for (const auto& [name, answer] : answered)
        EXPECT_EQ(answeredHereBy(name).value_or("(none)"), answer) << name.toStdString();
    for (const char* plain : {"roundtrip.sessions", "http_timeout", "ndi_capture_slow"})
        EXPECT_FALSE(answeredHereBy(plain)) << plain;

    // The disconnect card names the services as its events carry them.
    const QList<StatCard> cards = statCards({stat("ws_disconnect_abnormal", "error", 3)}, "1h");
    EXPECT_TRUE(cards[3].subLine.contains("deepgram")) << cards[3].subLine.toStdString();
    EXPECT_TRUE(cards[3].subLine.contains("reverb")) << cards[3].subLine.toStdString();
}

TEST(AdminEventsFigures, DistributionRows)
{
    QList<AdminEventStat> stats;
    stats.append(stat("a", "success", 100, {{1000, 95}}));
    stats.append(stat("b", "success", 1000, {{1000, 749}}, "api_call"));
    stats.append(stat("c", "error", 5, {{1000, 5}}));
    stats.append(stat("d", "success", 5, {{1000, 5}}, "client"));
    stats.append(stat("e", "success", 0));
    for (int i = 0; i < 8; ++i)
        stats.append(stat(QStringLiteral("more%1").arg(i), "success", 1));
    // Of 13 statistics, c is dropped as an error and d for its client category. The first 8 of the
    // remaining 11 are kept in input order, so the last row is more4.
    const QList<DistributionRow> rows = distributionRows(stats, 1000);
    ASSERT_EQ(rows.size(), 8);
    EXPECT_EQ(rows[0].text, "95% of 100");
    EXPECT_EQ(rows[0].color, AppColors::green);
    // 749 of 1000 is 74.9%, which prints as 75% but is still coloured red.
    EXPECT_EQ(rows[1].text, "75% of 1000");
    EXPECT_EQ(rows[1].color, AppColors::red);
    EXPECT_EQ(rows[2].label, "e");
    EXPECT_EQ(rows[2].percent, 0);
    EXPECT_EQ(rows[7].label, "more4");
}

TEST(AdminEventsFigures, EventJsonSummaryAndMetadata)
{
    AdminEvent event;
    event.id = 42;
    // Local time, so the expected text does not depend on the machine's zone.
    event.createdAt = QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7, 120), Qt::LocalTime);
    event.category = "api_call";
    event.name = "roundtrip.define";
    event.provider = "";
    event.durationMs = 0;
    event.userId = "7";
    const QString json = eventAsJson(event);
    // The keys come in a fixed order that QJsonObject, which sorts its keys, would not keep. The
    // unset status leaves no key, while the empty provider and the duration of 0 are written.
    EXPECT_EQ(json,
        "{\n  \"id\": 42,\n  \"created_at\": \"2026-03-01T09:05:07.120\",\n  \"category\": "
        "\"api_call\",\n  \"name\": \"roundtrip.define\",\n  \"provider\": \"\",\n  "
        "\"duration_ms\": 0,\n  \"user_id\": \"7\",\n  \"metadata\": {}\n}");
    // The summary leaves out the empty provider and the metadata, but keeps a duration of 0.
    EXPECT_EQ(eventSummary(event),
        "id: 42\ncreated_at: 2026-03-01T09:05:07.120\ncategory: api_call\nname: "
        "roundtrip.define\nduration_ms: 0\nuser_id: 7\n");
    EXPECT_EQ(metadataText(event), "(empty)");
    EXPECT_EQ(statusColor(event.status), AppColors::slate500);
    EXPECT_EQ(statusColor(QString("client_error")), AppColors::amber);

    // Deep and non-ASCII metadata round-trips.
    QVariantMap inner {{"ö", QVariantList {1, 2.5, QVariantMap {{"deep", true}}}}};
    event.metadata = {{"service", "deepgram"}, {"nested", inner}};
    const QString text = metadataText(event);
    EXPECT_TRUE(text.contains("\n  \"service\": \"deepgram\""));
    // QVariant compares numbers by value, so the int 1 equals the number that parsing gives back
    // whatever its type.
    EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap(), event.metadata);
    EXPECT_EQ(copiedNotice(event), "Copied event #42 to clipboard");
}

} // namespace
