/*
 * Tests the lenient JSON readers, which do not report a missing member or one of the wrong kind
 * but return a fallback, an empty value or an empty optional. Each test parses a small object and
 * reads its members by key, both as the kind they are and as kinds they are not.
 */
#include "core/json/json_read.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

TEST(JsonRead, IntegerReaderAcceptsEitherKindOfNumberAndFallsBackOtherwise)
{
    const QJsonObject o = jsonObject(R"({"int": 42, "real": 3.9, "negReal": -3.9, "text": "7",
        "nul": null, "huge": 1e300, "big": 9007199254740993, "overInt": 3000000000})");
    struct Case {
        const char* key;
        int fallback;
        int expected;
    };
    const Case cases[] = {
        {"int", 0, 42}, {"real", 0, 3}, // truncated, not rounded
        {"negReal", 0, -3}, // toward zero
        {"text", 5, 5}, // a string is not a number
        {"nul", 5, 5}, {"missing", 5, 5}, {"huge", 5, 5}, // out of range: never cast
        {"overInt", 5, 5}, // fits 64 bits but not an int
    };
    for (const Case& c : cases)
        EXPECT_EQ(json::readInt(o, QString::fromLatin1(c.key), c.fallback), c.expected) << c.key;

    // This is 2^53 + 1, the first whole number a double cannot hold; a detour through double would
    // give an even neighbour.
    EXPECT_EQ(json::readInt64(o, u"big"), 9007199254740993LL); // kept exact, never via double
    // The same member made readInt fall back above, as it exceeds 2147483647.
    EXPECT_EQ(json::readInt64(o, u"overInt"), 3000000000LL);
    EXPECT_FALSE(json::readOptionalInt(o, u"missing").has_value());
}

TEST(JsonRead, TellsIntegersFromFractionalReals)
{
    const QJsonObject o = jsonObject(R"({"i": 2, "r": 2.5, "n": -0.5, "s": "2"})");
    EXPECT_TRUE(json::isInteger(o.value(u"i")));
    EXPECT_FALSE(json::isInteger(o.value(u"r")));
    EXPECT_FALSE(json::isInteger(o.value(u"n")));
    EXPECT_FALSE(json::isInteger(o.value(u"s")));
    // A whole number also reads as a double; the integer kind is no obstacle.
    EXPECT_DOUBLE_EQ(json::readDouble(o, u"i"), 2.0);
}

TEST(JsonRead, OtherKindsTakeTheirDefaultsOnMissingOrWrongKind)
{
    const QJsonObject o = jsonObject(R"({"s": "x", "n": 1, "b": true, "a": [1, "two", 3],
        "o": {"k": 1}, "sl": ["a", 2, "b"]})");
    EXPECT_EQ(json::readString(o, u"s"), "x");
    EXPECT_EQ(json::readString(o, u"n"), "");
    EXPECT_EQ(json::readString(o, u"missing", "d"), "d");
    EXPECT_FALSE(json::readOptionalString(o, u"n").has_value());
    EXPECT_TRUE(json::readBool(o, u"b"));
    // The number 1 does not count as true.
    EXPECT_FALSE(json::readBool(o, u"n"));
    EXPECT_TRUE(json::readBool(o, u"missing", true));
    EXPECT_EQ(json::readArray(o, u"a").size(), 3);
    EXPECT_TRUE(json::readArray(o, u"s").isEmpty());
    EXPECT_EQ(json::readObject(o, u"o").value(u"k").toInt(), 1);
    EXPECT_TRUE(json::readObject(o, u"a").isEmpty());
    EXPECT_FALSE(json::readOptionalObject(o, u"a").has_value());
    // Elements that are not text are dropped and the rest keep their order, so one bad entry does
    // not empty the list.
    EXPECT_EQ(json::readStringList(o, u"sl"), QStringList({"a", "b"}));
}
