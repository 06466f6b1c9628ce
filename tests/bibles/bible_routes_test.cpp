/*
 * Drives the Bible routes of the local service with real HTTP requests and checks status, JSON and
 * access. The tests on BibleRoutesTest depend on the installed King James module, so SetUp skips
 * them without it; get() adds the sign-in token unless told otherwise. The last test starts its
 * own service on an empty module folder to show the replies when nothing is installed.
 */
#include "service/sword/sword_library.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/qt_printers.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class BibleRoutesTest : public LocalServiceTest {
protected:
    void SetUp() override
    {
        if (!localService().sword().module(QStringLiteral("engKJV2006eb")))
            GTEST_SKIP() << "sword-text-kjv is not installed";
    }

    HttpResult get(const QString& path, bool signedIn = true)
    {
        return runTask(
            sendHttp(network, "GET", url(path), {}, jsonHeaders(signedIn ? token() : QString())));
    }

    QNetworkAccessManager network;
};

TEST_F(BibleRoutesTest, ListsTheInstalledBibles)
{
    const HttpResult result = get(QStringLiteral("/api/v1/bible-versions"));
    ASSERT_EQ(result.status, 200);
    const QJsonArray versions = QJsonDocument::fromJson(result.body).array();
    // Stays empty if no entry is the KJV, and then the id check fails with 0 instead of 1.
    QJsonObject kjv;
    for (const QJsonValue& version : versions) {
        if (version[QLatin1String("abbreviation")] == QLatin1String("KJV"))
            kjv = version.toObject();
    }
    EXPECT_EQ(kjv.value(QLatin1String("id")).toInt(), 1);
    EXPECT_EQ(kjv.value(QLatin1String("name")).toString(), "King James Version");
    EXPECT_EQ(kjv.value(QLatin1String("year")).toInt(), 1611);
    // Dictionaries are no versions.
    for (const QJsonValue& version : versions)
        EXPECT_FALSE(version[QLatin1String("abbreviation")].toString().startsWith("Strongs"));

    EXPECT_EQ(get(QStringLiteral("/api/v1/bible-versions"), false).status, 401);
}

TEST_F(BibleRoutesTest, ServesAChapterOfAVersion)
{
    // verse_end=200 lies past the chapter's end; the reply simply stops at the last of its 36
    // verses.
    const HttpResult john = get(QStringLiteral(
        "/api/v1/verses?book=John&chapter=3&verse_start=1&verse_end=200&version_id=1"));
    ASSERT_EQ(john.status, 200);
    const QJsonObject verses = john.json().value(QLatin1String("verses")).toObject();
    EXPECT_EQ(verses.size(), 36);
    EXPECT_EQ(verses.value(QLatin1String("16")).toString(),
        "For God so loved the world, that he gave his only begotten Son, that whosoever "
        "believeth in him should not perish, but have everlasting life.");

    // A blank sent as "+", another as "%20"; a range; no version named: the King James.
    const HttpResult song = get(QStringLiteral(
        "/api/v1/verses?book=Song+of%20Solomon&chapter=2&verse_start=3&verse_end=4"));
    ASSERT_EQ(song.status, 200);
    const QJsonObject range = song.json().value(QLatin1String("verses")).toObject();
    // Both ends of the range are included, so 3 to 4 gives two verses.
    EXPECT_EQ(range.keys(), QStringList({"3", "4"}));
    EXPECT_TRUE(range.value(QLatin1String("4"))
                    .toString()
                    .startsWith("He brought me to the banqueting house"));

    // A chapter the book does not have is empty, not an error.
    const HttpResult none = get(QStringLiteral("/api/v1/verses?book=Jude&chapter=2"));
    ASSERT_EQ(none.status, 200);
    EXPECT_TRUE(none.json().value(QLatin1String("verses")).toObject().isEmpty());
}

// Missing or malformed values and an unknown book name give 422; a well-formed version id that
// does not exist gives 404. Each refusal must carry a message that is not empty.
TEST_F(BibleRoutesTest, RefusesBadRequests)
{
    struct Row {
        const char* query;
        int status;
    };
    const Row rows[] = {
        {"chapter=3", 422},
        {"book=&chapter=3", 422},
        {"book=John", 422},
        {"book=John&chapter=x", 422},
        {"book=John&chapter=0", 422},
        {"book=Johnny&chapter=3", 422},
        {"book=John&chapter=3&verse_start=-2", 422},
        {"book=John&chapter=3&version_id=abc", 422},
        {"book=John&chapter=3&version_id=999", 404},
    };
    for (const Row& row : rows) {
        const HttpResult result = get(QStringLiteral("/api/v1/verses?") + QLatin1String(row.query));
        EXPECT_EQ(result.status, row.status) << row.query;
        EXPECT_FALSE(result.json().value(QLatin1String("message")).toString().isEmpty())
            << row.query;
    }
    // This query is valid, so the 401 is due to the missing token alone.
    EXPECT_EQ(get(QStringLiteral("/api/v1/verses?book=John&chapter=3"), false).status, 401);
}

// Stays off the BibleRoutesTest fixture, whose SetUp would skip it where no module is installed.
// The version list is then an empty array with status 200, while a verse request has no version to
// fall back on and gets 404.
TEST(BibleRoutesWithoutModules, NoVersionsAndNoVerses)
{
    // Declared before the service, so the folder is deleted only after the service has been
    // destroyed.
    QTemporaryDir empty;
    service::LocalServiceOptions options;
    options.swordPath = empty.path();
    LocalServiceFixture service(options);
    QNetworkAccessManager network;
    const HttpResult versions = runTask(sendHttp(network, "GET",
        service.url(QStringLiteral("/api/v1/bible-versions")), {}, jsonHeaders(service.token())));
    ASSERT_EQ(versions.status, 200);
    EXPECT_EQ(versions.body, "[]");
    const HttpResult verses = runTask(
        sendHttp(network, "GET", service.url(QStringLiteral("/api/v1/verses?book=John&chapter=3")),
            {}, jsonHeaders(service.token())));
    EXPECT_EQ(verses.status, 404);
}

} // namespace
