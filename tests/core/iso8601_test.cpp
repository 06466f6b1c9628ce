/*
 * Pins down which time stamps the parser accepts, what instant and zone they give, and what it
 * refuses. A table of good texts and a list of bad ones drive parse(); the remaining tests cover
 * writing local text that parses back to the same instant, and the variant that keeps the offset
 * written in the stamp. The two helpers build the expected times in UTC or local time.
 */
#include "core/time/iso8601.h"

#include <gtest/gtest.h>

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

} // namespace

TEST(Iso8601, ReadsTheStampsThatReachTheProgram)
{
    const struct {
        const char* text;
        QDateTime expected;
        // Checked apart from the value, because QDateTime's == compares instants and would accept
        // the right moment in the wrong zone.
        Qt::TimeSpec zone;
    } cases[] = {
        {"2025-06-15T10:30:00Z", utc(2025, 6, 15, 10, 30, 0), Qt::UTC},
        {"2025-06-15T10:30:00.123Z", utc(2025, 6, 15, 10, 30, 0, 123), Qt::UTC},
        {"2025-06-15T10:30:00.123456789Z", utc(2025, 6, 15, 10, 30, 0, 123), Qt::UTC},
        {"2025-06-15T10:30:00.5Z", utc(2025, 6, 15, 10, 30, 0, 500), Qt::UTC},
        {"2025-06-15T10:30:00.999999Z", utc(2025, 6, 15, 10, 30, 0, 999), Qt::UTC},
        {"2025-06-15T12:30:00+02:00", utc(2025, 6, 15, 10, 30, 0), Qt::UTC},
        {"2025-06-15T08:00:00-0230", utc(2025, 6, 15, 10, 30, 0), Qt::UTC},
        {"2025-06-15T12:30:00+02", utc(2025, 6, 15, 10, 30, 0), Qt::UTC},
        {"2025-06-15 10:30:00z", utc(2025, 6, 15, 10, 30, 0), Qt::UTC},
        {"2025-06-15T10:30:00.250", local(2025, 6, 15, 10, 30, 0, 250), Qt::LocalTime},
        {"2025-06-15T10:30:00.250123", local(2025, 6, 15, 10, 30, 0, 250), Qt::LocalTime},
        {"2025-06-15T10:30", local(2025, 6, 15, 10, 30, 0), Qt::LocalTime},
        {"2025-06-15", local(2025, 6, 15, 0, 0, 0), Qt::LocalTime},
        {"2024-02-29T23:59:59Z", utc(2024, 2, 29, 23, 59, 59), Qt::UTC},
    };
    // A stamp with an offset comes back in UTC, so 12:30 at +02:00 is 10:30; one without is local.
    // Fraction digits beyond milliseconds are cut, not rounded: .999999 gives 999 ms and does not
    // carry into the next second.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = iso8601::parse(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
        EXPECT_EQ(parsed->timeSpec(), c.zone);
    }
}

TEST(Iso8601, RefusesWhatIsNotATime)
{
    for (const char* text : {"", "yesterday", "2025-13-01T00:00:00Z", "2025-02-30", "2023-02-29",
             "2025-06-15T25:00:00Z", "2025-06-15T10:60:00", "2025-06-15T10:30:00+25:00",
             "2025-06-15T10:30:00 garbage", "15/06/2025", "2025-06-15T10:30:00.Z", "1750000000"}) {
        // Refusal is an empty optional, also for dates that only the calendar rules out, such as
        // 29 February 2023.
        EXPECT_FALSE(iso8601::parse(QString::fromLatin1(text)).has_value()) << text;
    }
}

TEST(Iso8601, WritesLocalTimeWithMillisecondsThatReadsBackUnchanged)
{
    const QDateTime time = utc(2025, 6, 15, 10, 30, 5, 7);
    const QString text = iso8601::toLocalText(time);
    EXPECT_EQ(text, time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")));
    // Ten characters of date, the T and twelve of time; the 7 ms must be padded to 007 to reach
    // this length.
    EXPECT_EQ(text.size(), 23);
    const auto back = iso8601::parse(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, time);
    EXPECT_EQ(back->timeSpec(), Qt::LocalTime);
}

TEST(Iso8601, CanTellTheInstantInTheStampsOwnOffset)
{
    const auto east = iso8601::parseInOwnOffset(u"2024-03-06T01:00:00+09:00");
    ASSERT_TRUE(east.has_value());
    // 01:00 at +09:00 is 16:00 UTC on the day before, yet date() below still gives the 6th, the
    // day in the stamp's own offset.
    EXPECT_EQ(*east, utc(2024, 3, 5, 16, 0, 0));
    EXPECT_EQ(east->offsetFromUtc(), 9 * 3600);
    EXPECT_EQ(east->date(), QDate(2024, 3, 6));

    const auto west = iso8601::parseInOwnOffset(u"2024-03-05T23:30:00-05:00");
    ASSERT_TRUE(west.has_value());
    // In UTC this instant is 04:30 on the 6th.
    EXPECT_EQ(west->date(), QDate(2024, 3, 5));
    EXPECT_EQ(iso8601::parseInOwnOffset(u"2024-03-05T10:00:00Z")->timeSpec(), Qt::UTC);
    EXPECT_FALSE(iso8601::parseInOwnOffset(u"soon").has_value());
}
