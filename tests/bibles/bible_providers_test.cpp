/*
 * Checks how the built-in, imported and cloud Bible lists become one list, and how the selected
 * version follows the signed-in user's preferences. The provider tests store versions in the test
 * database, override the seed, error reporter and API client in a container, then read the merged
 * provider, which draws on the local and cloud lists. Results stay cached in the container, so a
 * test must invalidate a provider to see new data. The selection tests need no database: they feed
 * in preference records and watch the state and the saves it schedules.
 */
#include "bibles_test_support.h"
#include "core/services/api_client_provider.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/bibles/providers/selected_bible_version_notifier.h"
#include "features/bibles/services/bible_version_merge.h"
#include "features/bibles/services/bibles_error_reporter.h"
#include "platform/state/provider_container.h"
#include "support/local_service_fixture.h"
#include "support/qt_printers.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

BibleVersion version(const char* abbreviation, BibleVersionSource source)
{
    BibleVersion v;
    v.abbreviation = QString::fromLatin1(abbreviation);
    v.source = source;
    return v;
}

QStringList describe(const QList<BibleVersion>& versions)
{
    QStringList out;
    for (const BibleVersion& v : versions)
        out.append(v.abbreviation + QLatin1Char('/') + bibleVersionSourceName(v.source));
    return out;
}

constexpr auto cloud = BibleVersionSource::cloud;
constexpr auto bundled = BibleVersionSource::bundled;
constexpr auto imported = BibleVersionSource::easyworship;

// An abbreviation found in both lists is kept once: bundled beats cloud, and cloud beats imported.
// The match is case-sensitive, so "AMP" and "Amp" both stay, yet the sort ignores case: "kjv"
// comes before "NCV", which a plain code-point order would reverse.
TEST(MergeBibleVersions, BuiltInHidesCloudAndCloudHidesImported)
{
    struct Row {
        const char* name;
        QList<BibleVersion> cloudList;
        QList<BibleVersion> localList;
        QStringList merged;
    };
    const Row rows[] = {
        {"onlyTheBuiltIn", {}, {version("KJV", bundled)}, {"KJV/bundled"}},
        {"sameAbbreviations", {version("KJV", cloud), version("NIV", cloud)},
            {version("KJV", bundled), version("NIV", imported)}, {"KJV/bundled", "NIV/cloud"}},
        {"lettersCaseMatters", {version("ESV", cloud), version("AMP", cloud)},
            {version("Amp", imported), version("KJV", bundled)},
            {"AMP/cloud", "Amp/easyworship", "ESV/cloud", "KJV/bundled"}},
        {"importsOfTheirOwnStay", {version("WEB", cloud)},
            {version("NCV", imported), version("kjv", bundled)},
            {"kjv/bundled", "NCV/easyworship", "WEB/cloud"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(describe(mergeBibleVersions(row.cloudList, row.localList)), row.merged)
            << row.name;
}

class BibleProvidersTest : public BiblesDbTest {
protected:
    // The base SetUp runs first; then the seed is replaced by one that has already finished, so
    // the local list holds just what a test adds. The reporter keeps the code alone.
    void SetUp() override
    {
        BiblesDbTest::SetUp();
        container.overrideWith(
            kjvSeedProvider, [](Ref&) { return SharedFuture<bool>::ready(false); });
        container.overrideWith(biblesErrorReporterProvider, [this](Ref&) -> BiblesErrorReporter {
            return [this](const QString& code, std::exception_ptr, const QString&) {
                reports.append(code);
            };
        });
    }

    // Call it before the first read of a provider that needs the client. With an empty token the
    // client is left without one, as the scripted server needs none.
    void useService(const QString& baseUrl, const QString& token = {})
    {
        container.overrideWith(apiClientProvider, [baseUrl, token](Ref&) {
            auto client = std::make_unique<ApiClient>(baseUrl);
            if (!token.isEmpty())
                client->setToken(token);
            return client;
        });
    }

    QStringList merged()
    {
        return describe(runTask(container.read(mergedBibleVersionsProvider).result()));
    }

    ProviderContainer container;
    QStringList reports;
};

// The connection reset makes the cloud fetch fail, yet the merged list still succeeds with the
// local versions, and the failure goes to the reporter as bibles-001.
TEST_F(BibleProvidersTest, AnUnreachableServiceLeavesTheLocalVersions)
{
    addVersion(QStringLiteral("KJV"), QStringLiteral("bundled"));
    addVersion(QStringLiteral("NCV"), QStringLiteral("easyworship"));
    ScriptedHttpServer server;
    server.answerAlways(ScriptedHttpServer::reset());
    useService(server.baseUrl());

    EXPECT_EQ(merged(), QStringList({"KJV/bundled", "NCV/easyworship"}));
    EXPECT_EQ(reports, QStringList({"bibles-001"}));
    // Kept until invalidated; each new fetch of the cloud list reports again.
    EXPECT_EQ(merged(), QStringList({"KJV/bundled", "NCV/easyworship"}));
    EXPECT_EQ(reports.size(), 1);
    container.invalidate(cloudBibleVersionsProvider);
    EXPECT_EQ(merged(), QStringList({"KJV/bundled", "NCV/easyworship"}));
    EXPECT_EQ(reports.size(), 2);
}

TEST_F(BibleProvidersTest, CloudVersionsOfTheLocalServiceJoinTheBuiltIn)
{
    LocalServiceFixture service;
    useService(service.baseUrl(), service.token());
    addVersion(QStringLiteral("KJV"), QStringLiteral("bundled"));
    const QStringList list = merged();
    // A single entry is the KJV added above, so the service offered no further Bible and the cloud
    // checks below cannot apply.
    if (list.size() == 1)
        GTEST_SKIP() << "no SWORD Bible is installed";
    EXPECT_TRUE(list.contains("KJV/bundled"));
    EXPECT_FALSE(list.contains("KJV/cloud"));
    EXPECT_TRUE(list.contains("WEB/cloud")) << list.join(' ').toStdString();
    EXPECT_TRUE(reports.isEmpty());

    // A newly imported version appears once the local list is rebuilt.
    addVersion(QStringLiteral("NCV"), QStringLiteral("easyworship"));
    container.invalidate(localBibleVersionsProvider);
    EXPECT_TRUE(merged().contains("NCV/easyworship"));
}

TEST_F(BibleProvidersTest, AFailedSeedFailsTheLocalAndMergedLists)
{
    ScriptedHttpServer server;
    // The cloud half answers with a valid empty list, so the error can only come from the seed.
    // Unlike a cloud failure, which is absorbed, a seed failure reaches the caller through both
    // lists.
    server.answerAlways(ScriptedHttpServer::reply(200, "[]"));
    useService(server.baseUrl());
    container.overrideWith(kjvSeedProvider, [](Ref&) {
        return SharedFuture<bool>::failed(std::make_exception_ptr(std::runtime_error("no asset")));
    });
    EXPECT_THROW(runTask(container.read(localBibleVersionsProvider).result()), std::runtime_error);
    EXPECT_THROW(merged(), std::runtime_error);
}

TEST_F(BibleProvidersTest, TheVersesRepositoryReadsLocalChapters)
{
    const qint64 id = addVersion(QStringLiteral("KJV"), QStringLiteral("bundled"));
    addVerse(id, QStringLiteral("Jude"), 1, 1, QStringLiteral("Jude, the servant"));
    // No server is started in this test, so the chapter has to come from the database.
    useService(QStringLiteral("http://127.0.0.1:9"));
    const QList<BibleVersion> local = runTask(container.read(localBibleVersionsProvider).result());
    ASSERT_EQ(local.size(), 1);
    BibleVersesRepository repository = container.read(bibleVersesRepositoryProvider);
    EXPECT_EQ(runTask(repository.fetchChapter(QStringLiteral("Jude"), 1, local.first())),
        (QMap<int, QString> {{1, "Jude, the servant"}}));
}

// A null prefsJson leaves preferences as constructed, which stands for a user with no stored
// document.
BiblePrefsUser user(const char* id, const char* prefsJson)
{
    BiblePrefsUser u;
    u.id = QString::fromLatin1(id);
    if (prefsJson)
        u.preferences = QJsonDocument::fromJson(prefsJson).object();
    return u;
}

// No user gives no selection at all, while a user whose document lacks a text selectedVersion gets
// "KJV". A stored "KJVS" is also read as "KJV"; another name keeps its case, as "niv" shows.
TEST(SelectedBibleVersion, ReadsTheUsersPreferences)
{
    struct Row {
        const char* name;
        std::optional<BiblePrefsUser> signedIn;
        std::optional<QString> selected;
    };
    const Row rows[] = {
        {"nobody", std::nullopt, std::nullopt},
        {"noDocument", user("1", nullptr), "KJV"},
        {"noVerseContext", user("1", R"({"theme": "dark"})"), "KJV"},
        {"verseContextNotAnObject", user("1", R"({"verseContext": 3})"), "KJV"},
        {"noSelection", user("1", R"({"verseContext": {}})"), "KJV"},
        {"selectionNotText", user("1", R"({"verseContext": {"selectedVersion": 5}})"), "KJV"},
        {"oldKjvs", user("1", R"({"verseContext": {"selectedVersion": "KJVS"}})"), "KJV"},
        {"empty", user("1", R"({"verseContext": {"selectedVersion": ""}})"), ""},
        {"other", user("1", R"({"verseContext": {"selectedVersion": "niv"}})"), "niv"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SelectedBibleVersionNotifier::read(row.signedIn), row.selected) << row.name;
}

TEST(SelectedBibleVersion, FollowsTheSignedInUserAndSavesChoices)
{
    ProviderContainer container;
    // Set when the container builds the source, which happens through the read of
    // selectedBibleVersionProvider below. Ownership goes to the container with the returned
    // pointer, so this one is good only while that source lives.
    InMemoryBiblePrefs* prefs = nullptr;
    container.overrideWith(
        biblePrefsSourceProvider, [&prefs](Ref&) -> std::unique_ptr<BiblePrefsSource> {
            auto source = std::make_unique<InMemoryBiblePrefs>();
            source->setUser(user("1", R"({"verseContext": {"selectedVersion": "NIV"}})"));
            prefs = source.get();
            return source;
        });
    SelectedBibleVersionNotifier& selected = container.read(selectedBibleVersionProvider);
    EXPECT_EQ(selected.state(), "NIV");

    // Choosing the version already selected schedules no save; a different one changes the state
    // and schedules exactly one.
    runTask(selected.set(QStringLiteral("NIV")));
    EXPECT_TRUE(prefs->scheduled().isEmpty());
    runTask(selected.set(QStringLiteral("ESV")));
    EXPECT_EQ(selected.state(), "ESV");
    EXPECT_EQ(prefs->scheduled(), QList<QString>({"ESV"}));

    // The same user's record replaced (its own save coming back, say): nothing moves.
    prefs->setUser(user("1", R"({"verseContext": {"selectedVersion": "WEB"}})"));
    EXPECT_EQ(selected.state(), "ESV");

    // A change of user does move the state: signing out clears it, and user "2" is read afresh,
    // with "KJVS" becoming "KJV".
    prefs->setUser(std::nullopt);
    EXPECT_EQ(selected.state(), std::nullopt);
    prefs->setUser(user("2", R"({"verseContext": {"selectedVersion": "KJVS"}})"));
    EXPECT_EQ(selected.state(), "KJV");
    // Following the user writes nothing back.
    EXPECT_EQ(prefs->scheduled().size(), 1);
}

} // namespace
