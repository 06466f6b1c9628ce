/*
 * Checks a small JSON store on top of QSettings and the last-passage store that uses it. An entry
 * wraps its data with the wall time of writing, and a read returns the data only if the wrapper is
 * well formed and not too old; otherwise it deletes the entry. The last-passage store adds checks
 * of its own on the data and keeps the current passage in memory besides. Tests move a fake clock
 * and write raw settings text to reach these cases.
 */
#include "core/services/persistent_store.h"
#include "features/verses/services/last_passage_store.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock_provider.h"
#include "support/qt_printers.h"

#include <QJsonDocument>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

// Milliseconds, as are all times here. The value is too large for 32 bits, hence qint64.
constexpr qint64 kNow = 1'700'000'000'000;
constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kHourMs = 60 * kMinuteMs;

class PersistentStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        clock.setWallMs(kNow);
    }

    // Read from the container at each use, while the helpers below go straight to QSettings and so
    // see or plant the raw text.
    PersistentStore store() { return container.read(persistentStoreProvider); }
    static QString stored(const QString& key) { return QSettings().value(key).toString(); }
    static bool has(const QString& key) { return QSettings().contains(key); }
    static void put(const QString& key, const QString& text) { QSettings().setValue(key, text); }

    ProviderContainer container;
    // Must stay below container: members are initialised in order of declaration, and this one is
    // built from the container.
    FakeClock& clock = useFakeClock(container);
};

} // namespace

TEST_F(PersistentStoreTest, WritesStampThenData)
{
    store().writeJson(QStringLiteral("k"), QJsonObject {{"b", 1}, {"a", "x"}});
    // QJsonObject orders its keys, so "a" is written before "b" although it was inserted second.
    EXPECT_EQ(stored("k"), QStringLiteral(R"({"writtenAt":1700000000000,"data":{"a":"x","b":1}})"));
    EXPECT_EQ(store().readJson("k"), (QJsonObject {{"a", "x"}, {"b", 1}}));
}

TEST_F(PersistentStoreTest, FreshForThreeHoursInclusive)
{
    struct Case {
        const char* name;
        qint64 ageMs;
        bool fresh;
    };
    // The limit is 10,800,000 ms. An age equal to it is still fresh and one millisecond more is
    // stale. A stamp in the future gives a negative age, which counts as fresh.
    const Case cases[] = {
        {"2 h 59 min", 2 * kHourMs + 59 * kMinuteMs, true},
        {"exactly 3 h", 3 * kHourMs, true},
        {"3 h and 1 ms", 3 * kHourMs + 1, false},
        {"3 h 0 min 1 s", 3 * kHourMs + 1000, false},
        {"3 h 1 min", 3 * kHourMs + kMinuteMs, false},
        {"in the future (clock set back)", -5 * kHourMs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before moved the clock, so it goes back to kNow before the new stamp is
        // written.
        clock.setWallMs(kNow);
        store().writeJson(QStringLiteral("k"), QJsonObject {{"v", 1}});
        clock.setWallMs(kNow + c.ageMs);
        EXPECT_EQ(store().readJson("k").has_value(), c.fresh);
        // A stale entry is deleted by the read that finds it.
        EXPECT_EQ(has("k"), c.fresh);
    }
}

TEST_F(PersistentStoreTest, MalformedEntriesReadAsNoneAndAreDeleted)
{
    // Covers a wrong outer type, broken JSON, a missing, text, fractional, exponent or overflowing
    // stamp, and data that is missing or no object. The readable stamps equal kNow, so no entry is
    // rejected for its age.
    const char* entries[] = {
        "[]",
        "not json",
        R"({"data":{}})",
        R"({"writtenAt":"1700000000000","data":{}})",
        R"({"writtenAt":1700000000000.5,"data":{}})",
        // A whole real is folded into an integer by Qt's reader; only its text tells.
        R"({"writtenAt":1700000000000.0,"data":{}})",
        R"({"writtenAt":1.7e12,"data":{}})",
        R"({"writtenAt":1700000000000,"data":[1]})",
        R"({"writtenAt":1700000000000})",
        R"({"writtenAt":1e400,"data":{}})",
    };
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        put("k", QString::fromUtf8(entry));
        EXPECT_FALSE(store().readJson("k"));
        EXPECT_FALSE(has("k"));
    }
}

TEST_F(PersistentStoreTest, StampIsReadFromTheOuterObjectOnly)
{
    // A real "writtenAt" inside the data, or in a text, is the caller's business.
    put("k",
        QStringLiteral(
            R"({"data":{"writtenAt":1.0,"note":"\"writtenAt\": 2.5"}, "writtenAt" : 1700000000000})"));
    // The search for the stamp's text must pass over the 1.0 in the nested object and the 2.5
    // behind escaped quotes, and accept the space before the outer colon. Taking either of the
    // inner ones would reject this valid entry.
    const auto read = store().readJson("k");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value("writtenAt").toDouble(), 1.0);
}

TEST_F(PersistentStoreTest, ReadGivesACopyAndRemoveDeletes)
{
    store().writeJson(QStringLiteral("k"), QJsonObject {{"v", 1}});
    QJsonObject read = *store().readJson("k");
    read.insert("v", 2);
    // Changing the returned object to 2 leaves the stored 1 alone; only writeJson changes an
    // entry.
    EXPECT_EQ(store().readJson("k")->value("v").toInt(), 1);
    EXPECT_FALSE(store().readJson("missing"));

    store().remove(QStringLiteral("k"));
    EXPECT_FALSE(has("k"));
}

namespace {

class LastPassageTest : public PersistentStoreTest {
protected:
    LastPassageStore& passages() { return container.read(lastPassageStoreProvider); }
};

} // namespace

TEST_F(LastPassageTest, RememberedChapterWithoutVerseRestores)
{
    passages().remember(QStringLiteral("Romans"), 8);
    EXPECT_EQ(passages().state(), (LastPassage {"Romans", 8, std::nullopt}));
    const QJsonObject data = QJsonDocument::fromJson(stored(LastPassageStore::storeKey).toUtf8())
                                 .object()
                                 .value("data")
                                 .toObject();
    // An unset verse is left out of the data altogether, not written as null.
    EXPECT_EQ(data, (QJsonObject {{"book", "Romans"}, {"chapter", 8}}));

    // Drops the state in memory but not the settings. The new store starts empty and has a passage
    // only once loadIfFresh is called.
    container.invalidate(lastPassageStoreProvider);
    EXPECT_FALSE(passages().state());
    EXPECT_EQ(passages().loadIfFresh(), (LastPassage {"Romans", 8, std::nullopt}));
    EXPECT_EQ(passages().state(), (LastPassage {"Romans", 8, std::nullopt}));
}

TEST_F(LastPassageTest, StaleEntryReadsAsNoneAndKeepsState)
{
    passages().remember(QStringLiteral("John"), 3, 16);
    clock.advance(3 * kHourMs + kMinuteMs);
    EXPECT_FALSE(passages().loadIfFresh());
    // The stale read returns nothing, yet the passage remembered in this session stays current.
    EXPECT_EQ(passages().state(), (LastPassage {"John", 3, 16}));
}

TEST_F(LastPassageTest, StoredValuesAreCheckedAndTruncated)
{
    struct Case {
        const char* data;
        std::optional<LastPassage> expected;
    };
    // Fractions are cut off, so 3.7 becomes 3 and 16.9 becomes 16. The chapter must be at least 1
    // and fit an int, but a verse of -4 passes. A null verse means none, whereas a verse of the
    // wrong type rejects the whole passage.
    const Case cases[] = {
        {R"({"book":"John","chapter":3.7,"verse":16.9})", LastPassage {"John", 3, 16}},
        {R"({"book":"John","chapter":3,"verse":-4})", LastPassage {"John", 3, -4}},
        {R"({"book":"John","chapter":3,"verse":null})", LastPassage {"John", 3, std::nullopt}},
        {R"({"book":"John","chapter":0})", std::nullopt},
        {R"({"book":"","chapter":3})", std::nullopt},
        {R"({"chapter":3})", std::nullopt},
        {R"({"book":42,"chapter":3})", std::nullopt},
        {R"({"book":"John","chapter":"3"})", std::nullopt},
        {R"({"book":"John","chapter":3,"verse":"16"})", std::nullopt},
        {R"({"book":"John","chapter":1e300})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        put(LastPassageStore::storeKey,
            QStringLiteral(R"({"writtenAt":%1,"data":%2})")
                .arg(kNow)
                .arg(QString::fromUtf8(c.data)));
        // The first cases leave John 3 in memory, so a rejected entry returning none also shows
        // that loadIfFresh does not fall back to that state.
        EXPECT_EQ(passages().loadIfFresh(), c.expected);
    }
}
