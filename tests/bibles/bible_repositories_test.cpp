/*
 * Exercises the local, verses and versions repositories. The local tests store rows through
 * BiblesDbTest and read them back through LocalBiblesRepository. The verse tests show the choice
 * made by a version's source: cloud goes to the service over HTTP, an imported version to the
 * database by its local id. Both cloud fixtures pair a scripted server with a client aimed at it,
 * so a test sets the answer first, then fetches, then looks at the recorded requests or reports.
 * One test runs against the local service instead and skips when it gets no text.
 */
#include "bibles_test_support.h"
#include "core/services/api_client.h"
#include "core/services/app_error_handler.h"
#include "features/bibles/data/bible_verses_repository.h"
#include "features/bibles/data/bible_versions_repository.h"
#include "features/bibles/data/local_bibles_repository.h"
#include "features/bibles/models/bibles_errors.h"
#include "support/local_service_fixture.h"
#include "support/qt_printers.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

namespace {

using LocalBiblesRepositoryTest = BiblesDbTest;

// Rows go in unsorted and come back by abbreviation. Source names are matched with their case:
// "freeshow" is known, while "FreeShow" is read as manual.
TEST_F(LocalBiblesRepositoryTest, ListsVersionsByAbbreviationWithTheirSource)
{
    addVersion(QStringLiteral("niv"), QStringLiteral("easyworship"), QStringLiteral("NIV"), 1984);
    addVersion(
        QStringLiteral("KJV"), QStringLiteral("bundled"), QStringLiteral("King James"), 1611);
    addVersion(QStringLiteral("Amp"), QStringLiteral("freeshow"));
    addVersion(QStringLiteral("MSG"), QStringLiteral("FreeShow"));
    addVersion(QStringLiteral("ESV"), QStringLiteral("propresenter"));

    const QList<BibleVersion> versions = runTask(LocalBiblesRepository().listVersions());
    QStringList order;
    for (const BibleVersion& v : versions)
        order.append(v.abbreviation + QLatin1Char('/') + bibleVersionSourceName(v.source));
    EXPECT_EQ(order,
        QStringList(
            {"Amp/freeshow", "ESV/propresenter", "KJV/bundled", "MSG/manual", "niv/easyworship"}));
    const BibleVersion& kjv = versions.at(2);
    EXPECT_TRUE(kjv.id.has_value());
    EXPECT_EQ(kjv.name, "King James");
    EXPECT_EQ(kjv.year, 1611);
}

// The extra 1 John verses differ from the wanted chapter in one thing, chapter or version, so a
// missing condition in the query would change the map. A chapter or book with no verses gives an
// empty map, and a missing verse gives no value.
TEST_F(LocalBiblesRepositoryTest, ReadsChaptersAndVersesAndDeletesImports)
{
    const qint64 kjv = addVersion(QStringLiteral("KJV"), QStringLiteral("bundled"));
    const qint64 niv = addVersion(QStringLiteral("NIV"), QStringLiteral("easyworship"));
    addVerse(kjv, QStringLiteral("1 John"), 1, 2, QStringLiteral("two"));
    addVerse(kjv, QStringLiteral("1 John"), 1, 1, QStringLiteral("one"));
    addVerse(kjv, QStringLiteral("1 John"), 2, 1, QStringLiteral("other chapter"));
    addVerse(niv, QStringLiteral("1 John"), 1, 1, QStringLiteral("other version"));

    const LocalBiblesRepository repository;
    const QMap<int, QString> chapter = runTask(repository.fetchChapter("1 John", 1, kjv));
    EXPECT_EQ(chapter, (QMap<int, QString> {{1, "one"}, {2, "two"}}));
    EXPECT_TRUE(runTask(repository.fetchChapter("1 John", 3, kjv)).isEmpty());
    EXPECT_TRUE(runTask(repository.fetchChapter("Jude", 1, kjv)).isEmpty());
    EXPECT_EQ(runTask(repository.fetchVerse("1 John", 1, niv, 1)), "other version");
    EXPECT_FALSE(runTask(repository.fetchVerse("1 John", 1, niv, 2)));

    // Called without a source, it removes the easyworship version and its verses but leaves the
    // bundled one.
    runTask(repository.deleteAllFromSource());
    const QList<BibleVersion> left = runTask(repository.listVersions());
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().source, BibleVersionSource::bundled);
    EXPECT_FALSE(runTask(repository.fetchVerse("1 John", 1, niv, 1)));
}

class BibleVersesRepositoryTest : public BiblesDbTest {
protected:
    static BibleVersion cloudVersion(std::optional<qint64> id)
    {
        BibleVersion v;
        v.id = id;
        v.abbreviation = QStringLiteral("WEB");
        v.source = BibleVersionSource::cloud;
        return v;
    }

    // Builds a fresh repository over the shared client for each call and waits for the result, so
    // a failure in the task is thrown here, where the tests catch it.
    QMap<int, QString> fetch(const QString& book, int chapter, const BibleVersion& version)
    {
        BibleVersesRepository repository(client, LocalBiblesRepository());
        return runTask(repository.fetchChapter(book, chapter, version));
    }

    // Must stay above client: members are built in declaration order, and client's initializer
    // asks the server for its base URL.
    ScriptedHttpServer server;
    ApiClient client {server.baseUrl()};
};

TEST_F(BibleVersesRepositoryTest, LocalVersionsReadTheDatabase)
{
    const qint64 id = addVersion(QStringLiteral("NIV"), QStringLiteral("easyworship"));
    addVerse(id, QStringLiteral("John"), 3, 16, QStringLiteral("For God"));
    BibleVersion niv;
    niv.id = id;
    niv.source = BibleVersionSource::easyworship;
    EXPECT_EQ(fetch("John", 3, niv), (QMap<int, QString> {{16, "For God"}}));

    // An imported version without its local id cannot be looked up, so the fetch throws. The try
    // block is there because EXPECT_THROW alone would not compare the message.
    niv.id.reset();
    try {
        fetch("John", 3, niv);
        ADD_FAILURE() << "no StateException";
    } catch (const StateException& e) {
        EXPECT_EQ(e.message,
            QString::fromUtf16(u"Selected bible is missing its local id \u2014 re-sync to fix."));
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// Both requests ask for verses 1 to 200, whatever the chapter's length. A version without an id
// leaves version_id out of the query altogether. Blanks become "+" and reserved characters are
// percent-encoded, so the "&" in "A&B=C/D?" cannot start a new parameter.
TEST_F(BibleVersesRepositoryTest, CloudVersionsAskTheService)
{
    server.answerAlways(ScriptedHttpServer::reply(200, R"({"verses": {"1": "In", "2": "the"}})"));
    EXPECT_EQ(
        fetch("Song of Solomon", 2, cloudVersion(7)), (QMap<int, QString> {{1, "In"}, {2, "the"}}));
    fetch("John", 1, cloudVersion(std::nullopt));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(0).path,
        "/api/v1/verses?book=Song+of+Solomon&chapter=2&verse_start=1&verse_end=200&version_id=7");
    EXPECT_EQ(server.requests().at(1).path,
        "/api/v1/verses?book=John&chapter=1&verse_start=1&verse_end=200");
    EXPECT_EQ(BibleVersesRepository::cloudChapterPath("A&B=C/D?", 1, std::nullopt),
        "/api/v1/verses?book=A%26B%3DC%2FD%3F&chapter=1&verse_start=1&verse_end=200");
}

// Inside a verses object, entries are dropped one by one: a key must be a positive number and its
// value text, so only "1": "a" survives the first row. The container itself is judged as a whole:
// an object or an empty array passes, but a missing or null value, a filled array, a number or a
// text is refused.
TEST_F(BibleVersesRepositoryTest, CloudRepliesAreReadStrictly)
{
    struct Row {
        const char* reply;
        std::optional<QMap<int, QString>> verses; // none: "Unexpected verses payload"
    };
    const Row rows[] = {
        {R"({"verses": {"1": "a", "0": "zero", "x": "letter", "-1": "minus", "2": 5, "3": null}})",
            QMap<int, QString> {{1, "a"}}},
        {R"({"verses": []})", QMap<int, QString> {}},
        {R"({"verses": {}})", QMap<int, QString> {}},
        {R"({})", std::nullopt},
        {R"({"verses": null})", std::nullopt},
        {R"({"verses": ["a"]})", std::nullopt},
        {R"({"verses": 3})", std::nullopt},
        {R"({"verses": "a"})", std::nullopt},
    };
    for (const Row& row : rows) {
        server.answerAlways(ScriptedHttpServer::reply(200, row.reply));
        if (row.verses) {
            EXPECT_EQ(fetch("John", 1, cloudVersion(1)), *row.verses) << row.reply;
            continue;
        }
        try {
            fetch("John", 1, cloudVersion(1));
            ADD_FAILURE() << "no format error for " << row.reply;
        } catch (const JsonFormatException& e) {
            EXPECT_EQ(e.message, "Unexpected verses payload") << row.reply;
        }
    }
    server.answerAlways(
        ScriptedHttpServer::reply(404, R"({"message": "Bible version not found."})"));
    EXPECT_THROW(fetch("John", 1, cloudVersion(99)), ApiException);
}

TEST(BibleVersesFromTheLocalService, ReadsAChapterOverHttp)
{
    LocalServiceFixture service;
    ApiClient client(service.baseUrl());
    client.setToken(service.token());
    BibleVersesRepository repository(client, LocalBiblesRepository());
    BibleVersion kjv;
    // The id goes to the service as version_id because the source is cloud; no row in the local
    // database is needed.
    kjv.id = 1;
    kjv.source = BibleVersionSource::cloud;
    const QMap<int, QString> psalm = runTask(repository.fetchChapter("Psalms", 117, kjv));
    if (psalm.isEmpty())
        GTEST_SKIP() << "sword-text-kjv is not installed";
    EXPECT_EQ(psalm.size(), 2);
    EXPECT_TRUE(psalm.value(1).startsWith("O praise the LORD, all ye nations"));
}

class BibleVersionsRepositoryTest : public testing::Test {
protected:
    // Each report is flattened to "code|context|error text", so one string check covers both the
    // code and the context.
    QList<BibleVersion> fetch()
    {
        BibleVersionsRepository repository(
            client, [this](const QString& code, std::exception_ptr error, const QString& context) {
                reports.append(code + QLatin1Char('|') + context + QLatin1Char('|')
                    + ReportedError(error).text());
            });
        return runTask(repository.fetchCloudVersions());
    }

    ScriptedHttpServer server;
    ApiClient client {server.baseUrl()};
    QStringList reports;
};

// Six elements arrive and three are kept: the text, the number and the null are skipped. A null id
// stays unset, a null year becomes 0, an absent abbreviation becomes empty text, and 2000.9 loses
// its fraction. The log counts the six raw elements, not the three kept.
TEST_F(BibleVersionsRepositoryTest, ReadsTheServiceList)
{
    server.answerAlways(ScriptedHttpServer::reply(200,
        R"([{"id": 2, "name": "World English Bible", "abbreviation": "WEB", "year": 2000.9, "x": 1},
            "skipped", 5, null,
            {"name": "No id", "abbreviation": "NOID", "year": null, "id": null},
            {}])"));
    LogCapture log;
    const QList<BibleVersion> versions = fetch();
    ASSERT_EQ(versions.size(), 3);
    EXPECT_EQ(versions.at(0).id, 2);
    EXPECT_EQ(versions.at(0).name, "World English Bible");
    EXPECT_EQ(versions.at(0).year, 2000);
    EXPECT_EQ(versions.at(0).source, BibleVersionSource::cloud);
    EXPECT_FALSE(versions.at(1).id.has_value());
    EXPECT_EQ(versions.at(1).year, 0);
    EXPECT_EQ(versions.at(2).abbreviation, "");
    EXPECT_EQ(server.requests().constFirst().path, "/api/v1/bible-versions");
    EXPECT_EQ(log.linesStartingWith("[bibles] "),
        QStringList({QString::fromUtf16(u"[bibles] GET /api/v1/bible-versions \u2026"),
            "[bibles] cloud returned 6 versions"}));
    EXPECT_TRUE(reports.isEmpty());
}

// The first three answers are valid JSON with one field of the wrong type, and that fails the
// whole list instead of dropping the entry. The others are HTTP errors and a lost connection. The
// test asks just that something is thrown, and checks the report only up to the error text.
TEST_F(BibleVersionsRepositoryTest, EveryFailureIsReportedOnceAndThrownOn)
{
    const ScriptedHttpServer::Answer answers[] = {
        ScriptedHttpServer::reply(200, R"([{"abbreviation": "KJV", "year": "1611"}])"),
        ScriptedHttpServer::reply(200, R"([{"abbreviation": 5}])"),
        ScriptedHttpServer::reply(200, R"([{"id": "7"}])"),
        ScriptedHttpServer::reply(500, R"({"message": "boom"})"),
        ScriptedHttpServer::reply(401, R"({"message": "Unauthenticated."})"),
        ScriptedHttpServer::reset(),
    };
    for (const auto& answer : answers) {
        reports.clear();
        server.answerAlways(answer);
        EXPECT_ANY_THROW(fetch());
        ASSERT_EQ(reports.size(), 1);
        EXPECT_TRUE(reports.first().startsWith("bibles-001|GET /api/v1/bible-versions cloud sync|"))
            << reports.first().toStdString();
    }
}

} // namespace
