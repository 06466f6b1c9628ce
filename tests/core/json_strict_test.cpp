/*
 * Tests the strict JSON readers, which treat an absent or null member as nothing but throw when a
 * member has the wrong kind. All tests read from one sample record. The first covers the reads
 * that succeed; the second runs a table of failing reads and compares the fields of the
 * MemberException, so that callers can rely on the key, the expected kind, the problem and the
 * message text.
 */
#include "core/json/json_strict.h"

#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace json::strict;

namespace {

QJsonObject record()
{
    return QJsonDocument::fromJson(R"({"text": "hi", "int": 42, "real": -3.9, "huge": 1e300,
        "overInt": 3000000000, "yes": true, "list": [], "nul": null})")
        .object();
}

} // namespace

TEST(JsonStrict, AbsentOrNullGivesNothingAndMatchingKindsRead)
{
    const QJsonObject o = record();
    // Null and absent are treated alike by the optional readers, so both keys go through the same
    // checks.
    for (const char* key : {"nul", "missing"}) {
        const QString k = QString::fromLatin1(key);
        EXPECT_EQ(optionalText(o, k), std::nullopt) << key;
        EXPECT_EQ(optionalInt(o, k), std::nullopt) << key;
        EXPECT_EQ(optionalInt64(o, k), std::nullopt) << key;
        EXPECT_EQ(optionalDouble(o, k), std::nullopt) << key;
        EXPECT_EQ(optionalBool(o, k), std::nullopt) << key;
        // Passing the kind check therefore does not prove that the member is there.
        EXPECT_NO_THROW(expectKindOrMissing(o, k, Kind::list)) << key;
    }
    EXPECT_EQ(optionalText(o, u"text"), QStringLiteral("hi"));
    EXPECT_EQ(requiredText(o, u"text"), QStringLiteral("hi"));
    EXPECT_EQ(optionalInt(o, u"int"), 42);
    EXPECT_EQ(optionalInt(o, u"real"), -3); // toward zero
    EXPECT_EQ(optionalInt64(o, u"overInt"), 3000000000LL);
    // Unlike optionalInt, which throws for a number beyond int, the 64-bit reader clamps: 1e300
    // becomes the largest qint64.
    EXPECT_EQ(optionalInt64(o, u"huge"), std::numeric_limits<qint64>::max()); // saturates
    EXPECT_EQ(optionalDouble(o, u"real"), -3.9);
    EXPECT_EQ(optionalBool(o, u"yes"), true);
    EXPECT_NO_THROW(expectKindOrMissing(o, u"list", Kind::list));
}

TEST(JsonStrict, WrongKindMissingOrOutOfRangeFailsNamingTheMember)
{
    const QJsonObject o = record();
    using Problem = MemberException::Problem;
    struct Case {
        const char* name;
        // Wraps the read in a closure so that readers with different result types fit one table.
        // The closures refer to the local record and must not outlive it.
        std::function<void()> read;
        QString key;
        Kind expected;
        Problem problem;
        // The kind found in the object. It tells null from absent where the problem is the same:
        // both are missing, but one reports Null and the other Undefined.
        QJsonValue::Type actual;
        QString message;
    };
    const Case cases[] = {
        {"number as text", [&] { optionalText(o, u"int"); }, "int", Kind::text, Problem::wrongKind,
            QJsonValue::Double, R"("int" is not text)"},
        {"null required text", [&] { requiredText(o, u"nul"); }, "nul", Kind::text,
            Problem::missing, QJsonValue::Null, R"("nul" is missing)"},
        {"missing required text", [&] { requiredText(o, u"gone"); }, "gone", Kind::text,
            Problem::missing, QJsonValue::Undefined, R"("gone" is missing)"},
        {"text as int", [&] { optionalInt(o, u"text"); }, "text", Kind::number, Problem::wrongKind,
            QJsonValue::String, R"("text" is not a number)"},
        {"int beyond int", [&] { optionalInt(o, u"overInt"); }, "overInt", Kind::number,
            Problem::outOfRange, QJsonValue::Double, R"("overInt" is not a number in range)"},
        {"bool as int64", [&] { optionalInt64(o, u"yes"); }, "yes", Kind::number,
            Problem::wrongKind, QJsonValue::Bool, R"("yes" is not a number)"},
        {"list as real", [&] { optionalDouble(o, u"list"); }, "list", Kind::number,
            Problem::wrongKind, QJsonValue::Array, R"("list" is not a number)"},
        {"number as bool", [&] { optionalBool(o, u"int"); }, "int", Kind::boolean,
            Problem::wrongKind, QJsonValue::Double, R"("int" is not a boolean)"},
        {"text as list", [&] { expectKindOrMissing(o, u"text", Kind::list); }, "text", Kind::list,
            Problem::wrongKind, QJsonValue::String, R"("text" is not a list)"},
    };
    for (const Case& c : cases) {
        try {
            c.read();
            // Without this a read that wrongly succeeds would pass unnoticed, since the checks sit
            // in the handler.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const MemberException& e) {
            // The row's name goes with each check because the loop carries on after a failure.
            EXPECT_EQ(e.key, c.key) << c.name;
            EXPECT_EQ(e.expected, c.expected) << c.name;
            EXPECT_EQ(e.problem, c.problem) << c.name;
            EXPECT_EQ(e.actual, c.actual) << c.name;
            EXPECT_EQ(e.message, c.message) << c.name; // also a JsonFormatException
        }
    }
}
