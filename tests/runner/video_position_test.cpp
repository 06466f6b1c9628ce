#include "platform/video/video_position.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(VideoPosition, SecondsBecomeWholeMillisecondsAndNonsenseBecomesZero)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        qint64 ms;
    } rows[] = {
        {0.0, 0},
        {12.3456, 12345},
        {60.5, 60500},
        {0.0009, 0},
        {-0.0336, -33},
        {9.2e15, 9200000000000000000},
        {9.3e15, 0}, // beyond 64 bits
        {-9.3e15, 0},
        {std::nan(""), 0},
        {infinity, 0},
        {-infinity, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(positionMsFromSeconds(row.seconds), row.ms);
    }
}

TEST(VideoPosition, SeekSecondsAreTheShortestTextThatReadsBack)
{
    const struct {
        qint64 ms;
        const char* text;
    } rows[] = {
        {1500, "1.5"},
        {90000, "90.0"},
        {0, "0.0"},
        {1, "0.001"},
        {123456, "123.456"},
        {100, "0.1"},
        {-2500, "-2.5"},
        {std::numeric_limits<qint64>::max(), "9223372036854776.0"},
        {std::numeric_limits<qint64>::min(), "-9223372036854776.0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ms);
        const QString text = seekSecondsText(row.ms);
        EXPECT_EQ(text, QString::fromLatin1(row.text));
        EXPECT_EQ(text.toDouble(), double(row.ms) / 1000.0);
    }
}

} // namespace
