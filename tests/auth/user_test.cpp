/*
 * Pins down how `User` is read from JSON, compared and written back. Reading treats members in two
 * ways: some turn an odd value into text, a default or nothing, while others throw
 * `UserFormatException` for a value of the wrong kind. Each test parses small documents with
 * `User::fromJson` and checks the result; since `==` looks at the id alone, the round trip is
 * judged with `isIdenticalTo`.
 */
#include "features/auth/models/user.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

TEST(User, EmptyObjectGivesTheDefaults)
{
    const User user = User::fromJson({});
    EXPECT_EQ(user.id, QString());
    EXPECT_EQ(user.firstName, QString());
    EXPECT_EQ(user.lastName, QString());
    EXPECT_EQ(user.email, QString());
    // Absent optional members hold no value at all, unlike the names and the email, which become
    // empty strings.
    EXPECT_FALSE(user.avatar);
    EXPECT_EQ(user.monthlySecondsUsed, 0);
    EXPECT_EQ(user.monthlySecondsLimit, 1800);
    // 100 × 1024 × 1024 bytes.
    EXPECT_EQ(user.imageStorageLimitBytes, 104857600);
    EXPECT_EQ(user.imageStorageUsedBytes, 0);
    EXPECT_FALSE(user.isAdmin);
    EXPECT_FALSE(user.currentPeriodStart);
    EXPECT_FALSE(user.displaySettings);
    EXPECT_EQ(user.transcriptionEngine, QStringLiteral("cloud1"));
}

TEST(User, ReadsEachMemberLeniently)
{
    // The null members and the key "unknown" must not make the reading fail: null gives the same
    // result as a missing member.
    const User user = User::fromJson(expectJsonObject(R"({
        "id": 17, "first_name": "Ada", "last_name": null, "email": "ada@example.org",
        "avatar": "https://example.org/a.png", "monthly_seconds_used": null,
        "monthly_seconds_limit": 3600.9, "image_storage_limit_bytes": -5.7,
        "image_storage_used_bytes": 1e300, "is_admin": true,
        "current_period_start": "2024-03-05T10:00:00+02:00",
        "display_settings": {}, "transcription_engine": 7, "unknown": [1, 2]})"));
    // A numeric id is kept as text.
    EXPECT_EQ(user.id, QStringLiteral("17"));
    EXPECT_EQ(user.firstName, QStringLiteral("Ada"));
    EXPECT_EQ(user.lastName, QString());
    EXPECT_EQ(user.avatar, QStringLiteral("https://example.org/a.png"));
    EXPECT_EQ(user.monthlySecondsUsed, 0);
    EXPECT_EQ(user.monthlySecondsLimit, 3600); // truncated, not rounded
    EXPECT_EQ(user.imageStorageLimitBytes, -5); // toward zero
    EXPECT_EQ(user.imageStorageUsedBytes, std::numeric_limits<qint64>::max()); // saturated
    EXPECT_TRUE(user.isAdmin);
    ASSERT_TRUE(user.currentPeriodStart);
    // 10:00 at an offset of +02:00 is 08:00 UTC. `QDateTime` compares instants, so this holds
    // whichever zone the value is stored in.
    EXPECT_EQ(*user.currentPeriodStart, QDateTime(QDate(2024, 3, 5), QTime(8, 0), Qt::UTC));
    ASSERT_TRUE(user.displaySettings);
    // An empty object counts as present, which is different from having no settings.
    EXPECT_TRUE(user.displaySettings->isEmpty());
    // The number 7 is not text, yet here it yields the default instead of an exception.
    EXPECT_EQ(user.transcriptionEngine, QStringLiteral("cloud1"));
    EXPECT_EQ(user.fullName(), QStringLiteral("Ada"));
}

TEST(User, OddValuesOfTheTolerantMembers)
{
    struct Case {
        const char* json;
        QString id;
        bool hasPeriodStart;
        bool hasDocument;
    };
    // Each row sets a single member, so the other columns expect its absence. An unreadable date
    // gives no value, while a blank in place of the "T" and six fraction digits are both accepted;
    // settings count only when they are an object.
    const Case cases[] = {
        {R"({"id": "abc"})", "abc", false, false},
        {R"({"id": 2.5})", "2.5", false, false},
        {R"({"id": true})", "true", false, false},
        {R"({"current_period_start": "no date"})", "", false, false},
        {R"({"current_period_start": "2024-03-05 10:00:00Z"})", "", true, false},
        {R"({"current_period_start": "2024-03-05T10:00:00.123456Z"})", "", true, false},
        {R"({"display_settings": [1]})", "", false, false},
        {R"({"display_settings": "text"})", "", false, false},
        {R"({"display_settings": {"theme": "light"}})", "", false, true},
    };
    for (const Case& c : cases) {
        const User user = User::fromJson(expectJsonObject(c.json));
        EXPECT_EQ(user.id, c.id) << c.json;
        EXPECT_EQ(user.currentPeriodStart.has_value(), c.hasPeriodStart) << c.json;
        EXPECT_EQ(user.displaySettings.has_value(), c.hasDocument) << c.json;
    }
}

TEST(User, MembersOfTheWrongKindFail)
{
    // Nothing is coerced here: neither 1 nor "true" passes for a boolean, nor "10" for a number. A
    // period start that is a number throws, although the unreadable text "no date" above merely
    // gives no value.
    const char* cases[] = {
        R"({"first_name": 1})",
        R"({"last_name": true})",
        R"({"email": {}})",
        R"({"avatar": 5})",
        R"({"monthly_seconds_used": "10"})",
        R"({"monthly_seconds_limit": true})",
        R"({"image_storage_limit_bytes": {}})",
        R"({"image_storage_used_bytes": [1]})",
        R"({"is_admin": 1})",
        R"({"is_admin": "true"})",
        R"({"current_period_start": 5})",
    };
    for (const char* json : cases)
        EXPECT_THROW(User::fromJson(expectJsonObject(json)), UserFormatException) << json;
}

TEST(User, EqualityIsByIdOnly)
{
    // The number 17 and the text "17" become the same id, so `a` equals `b` despite the different
    // names; `c` shares the first name of `a` but not its id.
    const User a = User::fromJson(expectJsonObject(R"({"id": 17, "first_name": "Ada"})"));
    const User b = User::fromJson(expectJsonObject(R"({"id": "17", "first_name": "Grace"})"));
    const User c = User::fromJson(expectJsonObject(R"({"id": 18, "first_name": "Ada"})"));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.isIdenticalTo(b));
    EXPECT_NE(a, c);
}

TEST(User, FullNameIsTrimmed)
{
    EXPECT_EQ(
        User::fromJson(expectJsonObject(R"({"first_name": "Ada", "last_name": ""})")).fullName(),
        "Ada");
    EXPECT_EQ(User::fromJson(expectJsonObject(R"({"first_name": "", "last_name": "Lovelace"})"))
                  .fullName(),
        "Lovelace");
    EXPECT_EQ(User::fromJson(expectJsonObject(R"({"first_name": "Ada", "last_name": "Lovelace"})"))
                  .fullName(),
        "Ada Lovelace");
    // With both names empty not even the joining blank may remain.
    EXPECT_EQ(User::fromJson({}).fullName(), QString());
}

TEST(User, ToJsonReadsBackIdentically)
{
    // The last name, the avatar and the limits are left out on purpose, so defaults have to
    // survive the round trip as well.
    const User user = User::fromJson(expectJsonObject(R"({
        "id": 3, "first_name": "Ada", "email": "ada@example.org", "monthly_seconds_used": 120,
        "current_period_start": "2024-03-05T10:00:00.250Z", "display_settings": {"theme": "dark"},
        "transcription_engine": "cloud2"})"));
    const QJsonObject json = user.toJson();
    // A key that is not there reads as undefined, for which `isNull` is false, so this demands
    // that the avatar be written as an explicit null.
    EXPECT_TRUE(json.value(u"avatar").isNull());
    // The milliseconds and the UTC mark must come back unchanged.
    EXPECT_EQ(
        json.value(u"current_period_start").toString(), QStringLiteral("2024-03-05T10:00:00.250Z"));
    EXPECT_TRUE(User::fromJson(json).isIdenticalTo(user));
}
