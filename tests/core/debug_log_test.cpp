/*
 * Checks that a log line is its message behind a bracketed time of fixed width down to the
 * millisecond, and that an empty message still leaves the stamp and the blank after it.
 */
#include "core/log/debug_log.h"

#include <QTime>
#include <gtest/gtest.h>

TEST(DebugLog, StampsLinesWithZeroPaddedLocalTime)
{
    struct Case {
        QTime time;
        QString message;
        const char* expected;
    };
    const Case cases[] = {
        {QTime(23, 59, 59, 999), "hello", "[23:59:59.999] hello"},
        {QTime(7, 0, 0, 0), "x", "[07:00:00.000] x"},
        {QTime(9, 5, 3, 7), "[bibles] ok", "[09:05:03.007] [bibles] ok"},
        {QTime(9, 5, 3, 7), QString(), "[09:05:03.007] "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDebugLogLine(c.time, c.message), QString::fromUtf8(c.expected));
}
