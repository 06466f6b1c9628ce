/*
 * Checks how the service's JSON becomes the admin models, and how figures are turned into text and
 * back. The tests hand literal JSON through parse() to a reader's fromJson() and compare the
 * result or expect AdminReadException. The line they hold is between input that is forgiven, such
 * as a missing optional member or an unreadable joining date, and input that must be refused, such
 * as a wrong type or a number that does not fit 64 bits. The tests share no state and can run in
 * any order.
 */
#include "features/admin/models/admin_format.h"
#include "features/admin/models/admin_models.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Uses EXPECT_EQ because a fatal assertion cannot be used in a function that returns a value.
// After a syntax error the test goes on with an empty object.
QJsonObject parse(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    return object;
}

// Builds the smallest event the reader accepts. The extra members are raw JSON text, joined with a
// comma before the closing brace; event({}) adds nothing.
QJsonObject event(const QByteArray& members)
{
    return parse(R"({"id": 7, "created_at": "2025-06-10T12:00:00.000Z", "category": "api_call",
        "name": "roundtrip.user")"
        + (members.isEmpty() ? QByteArray() : ", " + members) + "}");
}

} // namespace

TEST(AdminUserReader, DefaultsDerivedValuesAndLenientDates)
{
    const AdminUser bare = AdminUser::fromJson(parse(R"({"id": 42})"));
    EXPECT_EQ(bare.id, "42");
    EXPECT_EQ(bare.monthlySecondsUsed, 0);
    EXPECT_EQ(bare.monthlySecondsLimit, 1800);
    EXPECT_EQ(bare.imageStorageLimitBytes, 104857600);
    EXPECT_EQ(bare.initial(), "?");
    EXPECT_EQ(bare.fullName(), "");
    EXPECT_FALSE(bare.createdAt);

    // The null first name leaves no stray space in the full name, and the initial comes from the
    // address, not from "Moab". Seconds lose their fraction, 900.9 to 900. A limit of 0 gives a
    // share of 0 instead of a division by zero, and 5e9 of 1e9 bytes, five times the limit, is
    // held at 1.
    const AdminUser user = AdminUser::fromJson(parse(R"({"id": "u1", "first_name": null,
        "last_name": "Moab", "email": "ruth@example.org", "monthly_seconds_used": 900.9,
        "monthly_seconds_limit": 0, "image_storage_used_bytes": 5e9,
        "image_storage_limit_bytes": 1e9, "created_at": "yesterday"})"));
    EXPECT_EQ(user.fullName(), "Moab");
    EXPECT_EQ(user.initial(), "R");
    EXPECT_EQ(user.monthlySecondsUsed, 900);
    EXPECT_EQ(user.transcriptionUsageFraction(), 0);
    EXPECT_EQ(user.storageUsageFraction(), 1);
    EXPECT_FALSE(user.createdAt);

    // Half an hour before midnight UTC: in a zone one hour ahead the local day would already be 02
    // Mar, so the text must follow the UTC day.
    const AdminUser utc = AdminUser::fromJson(parse(R"({"created_at": "2025-03-01T23:30:00Z"})"));
    ASSERT_TRUE(utc.createdAt);
    EXPECT_EQ(admin_format::date(*utc.createdAt), "01 Mar 2025");
}

TEST(AdminUserReader, WrongTypesAndUnrepresentableNumbersFail)
{
    // The two large figures have the right type but lie outside 64 bits, whose upper end is about
    // 9.22e18. Unlike unreadable date text, a date given as a number is refused.
    const QByteArray broken[] = {
        R"({"email": 5})",
        R"({"is_blocked": "yes"})",
        R"({"monthly_seconds_limit": "60"})",
        R"({"monthly_seconds_limit": 9.3e18})",
        R"({"image_storage_used_bytes": -1e300})",
        R"({"current_period_start": 12})",
    };
    for (const QByteArray& json : broken)
        EXPECT_THROW(AdminUser::fromJson(parse(json)), AdminReadException) << json.constData();
    // The largest 64-bit value itself is fine when the service writes it as an integer.
    EXPECT_EQ(AdminUser::fromJson(parse(R"({"monthly_seconds_limit": 9223372036854775807})"))
                  .monthlySecondsLimit,
        std::numeric_limits<qint64>::max());
}

TEST(AdminJson, NumbersBecomeIntegersOnlyWithinRange)
{
    EXPECT_EQ(admin_json::toInt64(QJsonValue(-2.9)), -2);
    EXPECT_EQ(admin_json::toInt64(QJsonValue(qQNaN())), std::nullopt);
    EXPECT_EQ(admin_json::toInt64(QJsonValue(qInf())), std::nullopt);
    // The ends of the range are not alike. 2^63 is one more than the largest value and is refused,
    // while -2^63 is exactly the smallest and is kept. A comparison with the maximum converted to
    // double would let 2^63 through, because that conversion rounds up to it.
    EXPECT_EQ(admin_json::toInt64(QJsonValue(9223372036854775808.0)), std::nullopt);
    EXPECT_EQ(admin_json::toInt64(QJsonValue(-9223372036854775808.0)),
        std::numeric_limits<qint64>::min());
    EXPECT_EQ(admin_json::toInt64(QJsonValue("1")), std::nullopt);
}

TEST(AdminEventReader, RequiredMembersAreStrict)
{
    const AdminEvent read = AdminEvent::fromJson(event(
        R"("user_id": "3", "duration_ms": 12.7, "metadata": {"method": "GET", "status": 200})"));
    EXPECT_EQ(read.id, 7);
    EXPECT_EQ(read.userId, "3");
    EXPECT_EQ(read.durationMs, 12);
    EXPECT_EQ(read.metadata.value("method").toString(), "GET");
    // The time is held as local time but must still name the same instant, hence the comparison in
    // UTC.
    EXPECT_EQ(read.createdAt.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(read.createdAt.toUTC(), QDateTime(QDate(2025, 6, 10), QTime(12, 0), Qt::UTC));

    // The name labels a failure and also picks out the row that the loop alters.
    struct Case {
        const char* name;
        QJsonObject json;
    };
    QJsonObject withoutName = event({});
    withoutName.remove("name");
    QJsonObject badDate = event({});
    badDate["created_at"] = "yesterday";
    const Case broken[] = {
        {"no name", withoutName},
        {"date that is no date", badDate},
        {"numeric user id", event(R"("user_id": 3)")},
        {"metadata list", event(R"("metadata": [])")},
        {"huge id", event({})},
    };
    for (const Case& c : broken) {
        QJsonObject json = c.json;
        // event() fixes the id at 7, so this row gets its oversized id here; 1e19 is beyond 64
        // bits.
        if (QString(c.name) == "huge id")
            json["id"] = 1e19;
        EXPECT_THROW(AdminEvent::fromJson(json), AdminReadException) << c.name;
    }
}

TEST(AdminEventStat, PercentUnderInterpolatesBetweenThresholds)
{
    // The key "fast" is no number and the value "ten" is no count, so both are dropped and two
    // thresholds remain: 8 of 10 under 1000 ms and 10 of 10 under 3000 ms. Halfway between them,
    // 2000 ms gives 9 of 10. Below the first the line starts at zero, so 500 ms gives 4 of 10, and
    // past the last the share stays at 1.
    const AdminEventStat stat = AdminEventStat::fromJson(parse(R"({"category": "detection",
        "name": "detect", "count": 10,
        "under_ms": {"1000": 8, "3000": 10, "fast": 2, "5000": "ten"}})"));
    EXPECT_EQ(stat.underMs.size(), 2);
    EXPECT_DOUBLE_EQ(stat.percentUnder(1000), 0.8);
    EXPECT_DOUBLE_EQ(stat.percentUnder(2000), 0.9);
    EXPECT_DOUBLE_EQ(stat.percentUnder(500), 0.4);
    EXPECT_DOUBLE_EQ(stat.percentUnder(4000), 1.0);

    // A count of zero gives a share of 0 instead of dividing by it, and an empty list is accepted
    // where an object of thresholds is expected.
    const AdminEventStat empty = AdminEventStat::fromJson(
        parse(R"({"category": "c", "name": "n", "count": 0, "under_ms": []})"));
    EXPECT_EQ(empty.percentUnder(1000), 0);
    EXPECT_THROW(
        AdminEventStat::fromJson(parse(R"({"category": "c", "name": "n"})")), AdminReadException);
}

TEST(AdminChartsReaders, WindowsListsAndLenientPercentiles)
{
    const AdminEventTimeseries series = AdminEventTimeseries::fromJson(parse(R"({"range": "1h",
        "bucket_seconds": 60, "to": "2025-06-10T12:00:00Z", "from": null,
        "series": [{"name": "detect", "buckets": [{"t": "2025-06-10T11:59:00Z", "count": 3,
            "fail_count": 1, "p50_ms": null}]}],
        "deploy_markers": null})"));
    ASSERT_EQ(series.series.size(), 1);
    EXPECT_EQ(series.series[0].buckets[0].failCount, 1);
    EXPECT_TRUE(series.deployMarkers.isEmpty());

    // In turn: no range, a start that is no date, a series entry that is no object, and a bucket
    // without its fail_count and p50_ms. A null start, as above, is accepted.
    const QByteArray brokenSeries[] = {
        R"({"bucket_seconds": 60, "to": "2025-06-10T12:00:00Z"})",
        R"({"range": "1h", "bucket_seconds": 60, "to": "2025-06-10T12:00:00Z", "from": "x"})",
        R"({"range": "1h", "bucket_seconds": 60, "to": "2025-06-10T12:00:00Z", "series": [1]})",
        R"({"range": "1h", "bucket_seconds": 60, "to": "2025-06-10T12:00:00Z",
            "series": [{"name": "a", "buckets": [{"t": "2025-06-10T11:59:00Z", "count": 1}]}]})",
    };
    for (const QByteArray& json : brokenSeries)
        EXPECT_THROW(AdminEventTimeseries::fromJson(parse(json)), AdminReadException)
            << json.constData();

    // A missing counter reads as 0, and a percentile that is text reads as no value, so one bad
    // figure does not lose the whole chart.
    const DetectLatencyData latency = DetectLatencyData::fromJson(parse(R"({"range": "1h",
        "bucket_seconds": 60, "to": "2025-06-10T12:00:00Z", "kpis": {"total": 4, "error": 1},
        "buckets": [{"t": "2025-06-10T11:59:00Z", "count": 4, "p50_ms": "n/a",
            "p95_ms": 812.5}]})"));
    EXPECT_EQ(latency.kpis.total, 4);
    EXPECT_EQ(latency.kpis.success, 0);
    EXPECT_FALSE(latency.buckets[0].p50Ms);
    EXPECT_EQ(latency.buckets[0].p95Ms, 812);
}

TEST(SystemInfoReader, MissingSectionsReadEmptyAndOthersFail)
{
    const SystemInfo info = SystemInfo::fromJson(
        parse(R"({"transcription": {"deepgram_model": "m", "deepgram_key_loaded": true}})"));
    EXPECT_EQ(info.geminiModel, "");
    EXPECT_FALSE(info.geminiKeyLoaded);
    EXPECT_EQ(info.deepgramModel, "m");
    EXPECT_THROW(SystemInfo::fromJson(parse(R"({"detection": "x"})")), AdminReadException);
}

TEST(AdminFormat, FiguresDatesAndLimits)
{
    // 1800 bytes are 1.76 KB and round to 2KB; gigabytes keep one decimal.
    const QPair<qint64, QString> bytes[] = {{1023, "1023B"}, {1800, "2KB"}, {5 * 1048576, "5MB"},
        {1073741824, "1.0GB"}, {1610612736, "1.5GB"}};
    for (const auto& [value, text] : bytes)
        EXPECT_EQ(admin_format::bytes(value), text) << value;
    // Minutes are cut off, not rounded: 3599 s is 59m. Hours keep a decimal only when it is not
    // zero, so 3660 s, about 1.02 hours, reads 1h.
    const QPair<qint64, QString> seconds[]
        = {{59, "59s"}, {60, "1m"}, {3599, "59m"}, {3600, "1h"}, {3660, "1h"}, {5400, "1.5h"}};
    for (const auto& [value, text] : seconds)
        EXPECT_EQ(admin_format::minutes(value), text) << value;

    EXPECT_EQ(admin_format::parseLimit(" 42 "), 42);
    EXPECT_EQ(admin_format::parseLimit("0"), 0);
    for (const char* bad : {"", "  ", "-1", "1.5", "abc", "99999999999999999999"})
        EXPECT_EQ(admin_format::parseLimit(bad), std::nullopt) << bad;
    EXPECT_EQ(admin_format::scaled(3, 60), 180);
    // One step past the largest value that can be multiplied by 60 must give no result instead of
    // wrapping round.
    EXPECT_EQ(admin_format::scaled(std::numeric_limits<qint64>::max() / 60 + 1, 60), std::nullopt);
}
