/*
 * Checks how the program learns of a newer release: reading a feed, comparing version numbers,
 * running a check against a site, and turning its events into error reports and a notice. Feeds
 * are built as text and either parsed directly or served by a scripted server. An updater raises
 * events while its check runs, and the tests collect them in order and compare the whole sequence.
 * UpdaterTest moves a fake clock by hand, whereas InitAutoUpdaterTest lets real time pass and
 * looks at the requests that reach a second server.
 */
#include "core/config/app_settings.h"
#include "core/services/app_error_handler.h"
#include "core/services/update_check.h"
#include "platform/updates/appcast_updater.h"
#include "support/fake_clock.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSemaphore>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

// Feeds are written here; the update namespace may have any URI.
QByteArray feed(const QByteArray& items)
{
    // The literal opens right at the XML declaration because nothing may stand before it in a
    // document. Items are pasted in unescaped, so they must be well-formed XML, and they may use
    // the upd prefix only because it is declared here.
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:upd="https://orlinde.local/xml-namespaces/update">
  <channel>
    <title>Orlinde</title>
)" + items
        + R"(
  </channel>
</rss>)";
}

QByteArray feedItem(const QByteArray& version, const QByteArray& extra = {})
{
    // One version fills the title, the upd:version element and the file name, so feedItem("1.2.0")
    // offers orlinde-1.2.0.tar.gz. extra lands inside the enclosure tag and must be written as
    // attributes.
    return "<item><title>Orlinde " + version + "</title><upd:version>" + version
        + "</upd:version><enclosure url=\"https://example.test/orlinde-" + version
        + ".tar.gz\" type=\"application/octet-stream\" " + extra + "/></item>";
}

} // namespace

TEST(Appcast, ReadsItemsVersionsAndEnclosures)
{
    const Appcast appcast
        = parseAppcast(feed(feedItem("1.2.0", "upd:shortVersionString=\"1.2\" upd:os=\"linux\"")
            // versions may also come as enclosure attributes only
            + "<item><title>Old</title><enclosure url=\" https://example.test/old.tar.gz \" "
              "upd:version=\"1.0.0\"/></item>"
            + "<item><title>No enclosure</title></item>"));
    ASSERT_EQ(appcast.items.size(), 3);
    EXPECT_EQ(appcast.title, "Orlinde");
    EXPECT_EQ(appcast.items[0],
        (AppcastItem {"Orlinde 1.2.0", QString("1.2.0"), QString("1.2"),
            QString("https://example.test/orlinde-1.2.0.tar.gz"), QString("linux")}));
    EXPECT_EQ(appcast.items[1].version, "1.0.0");
    EXPECT_EQ(appcast.items[1].fileUrl, "https://example.test/old.tar.gz");
    EXPECT_FALSE(appcast.items[1].displayVersion.has_value());
    // An item without an enclosure is kept, with every field but its title empty; code that walks
    // the items has to expect a release without version or address.
    EXPECT_EQ(appcast.items[2],
        (AppcastItem {"No enclosure", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(Appcast, RejectsBrokenFeeds)
{
    // Each text fails in its own way: nothing at all, markup with another root, a feed without a
    // channel, a feed cut short, a prefix that is not declared, and text that is no XML.
    const char* broken[] = {
        "",
        "<html><body>Not Found</body></html>",
        "<rss version=\"2.0\"></rss>",
        "<rss><channel><item><title>cut off",
        "<rss><channel><item><upd:version>1</upd:version></item></channel></rss>", // undeclared
                                                                                   // prefix
        "{\"items\": []}",
    };
    for (const char* text : broken)
        EXPECT_THROW(parseAppcast(QByteArray(text)), AppcastFormatError) << text;
    // A channel with no items is a valid feed and parses to an empty list.
    EXPECT_TRUE(parseAppcast(feed("")).items.isEmpty());
}

TEST(Appcast, ComparesVersions)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Numbers compare by value, so 1.10 is above 1.9 and 01.002 equals 1.2. Letters after a number
    // mark a pre-release that sorts below the plain version, with rc above b and 1.0b2 below
    // 1.0b10. The twenty-digit parts exceed a 64-bit integer and must still compare.
    const Case cases[] = {
        {"1.0", "1.0", 0},
        {"1.0.1", "1.0", 1},
        {"1.10", "1.9", 1},
        {"2", "10", -1},
        {"1.0b1", "1.0", -1},
        {"1.0b2", "1.0b10", -1},
        {"1.0rc1", "1.0b9", 1},
        {"01.002", "1.2", 0},
        {"99999999999999999999.1", "99999999999999999999.0", 1},
        {"", "0.1", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the sides must flip the sign, and the results are exactly -1, 0 or 1, not just
        // negative or positive.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

namespace {

struct UpdaterTest : ::testing::Test {
    ScriptedHttpServer site;
    FakeClock clock;
    // Runs as 1.1.0 on linux, the version the feeds are measured against. The clock is declared
    // above it because members are built in this order and torn down in reverse, so the updater
    // never outlives the clock it uses.
    AppcastUpdater updater {"1.1.0", "linux", clock};
    QList<UpdaterEvent> events;

    UpdaterTest()
    {
        QObject::connect(&updater, &AppcastUpdater::eventRaised, &updater,
            [this](const UpdaterEvent& event) { events.append(event); });
        updater.setFeedUrl(site.baseUrl() + "/updates/appcast.xml");
    }

    QList<UpdaterEventKind> kinds() const
    {
        QList<UpdaterEventKind> result;
        for (const UpdaterEvent& event : events)
            result.append(event.kind);
        return result;
    }
};

using EventKind = UpdaterEventKind;

} // namespace

TEST_F(UpdaterTest, NewerSameAndBrokenFeeds)
{
    struct Case {
        const char* name;
        ScriptedHttpServer::Answer answer;
        QList<EventKind> kinds;
        std::optional<QString> offered;
    };
    // The updater runs 1.1.0. Of 1.0.0, 1.2.0 and 1.1.5 it has to pick 1.2.0, the highest and
    // neither first nor last in the feed. checkingForUpdate comes only once a feed has been read,
    // so the failures lack it: a 200 with a broken body raises a lone error, while a 502 or a
    // reset connection raises a lone updateNotAvailable.
    const Case cases[] = {
        {"newer",
            ScriptedHttpServer::reply(200,
                feed(feedItem("1.0.0") + feedItem("1.2.0") + feedItem("1.1.5")),
                "application/rss+xml"),
            {EventKind::checkingForUpdate, EventKind::updateAvailable}, QString("1.2.0")},
        {"same",
            ScriptedHttpServer::reply(
                200, feed(feedItem("1.1.0") + feedItem("0.9")), "application/xml"),
            {EventKind::checkingForUpdate, EventKind::updateNotAvailable}, std::nullopt},
        {"newer only for another system",
            ScriptedHttpServer::reply(200, feed(feedItem("2.0.0", "upd:os=\"macos\"")), "text/xml"),
            {EventKind::checkingForUpdate, EventKind::updateNotAvailable}, std::nullopt},
        {"pre-release of the same version",
            ScriptedHttpServer::reply(200, feed(feedItem("1.1.0b3")), "text/xml"),
            {EventKind::checkingForUpdate, EventKind::updateNotAvailable}, std::nullopt},
        {"empty feed", ScriptedHttpServer::reply(200, feed(""), "text/xml"),
            {EventKind::checkingForUpdate, EventKind::updateNotAvailable}, std::nullopt},
        {"broken feed", ScriptedHttpServer::reply(200, "<rss><channel><item>", "text/xml"),
            {EventKind::error}, std::nullopt},
        {"html 502", ScriptedHttpServer::reply(502, "<html>Bad Gateway</html>", "text/html"),
            {EventKind::updateNotAvailable}, std::nullopt},
        {"reset", ScriptedHttpServer::reset(), {EventKind::updateNotAvailable}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The cases share one updater and one list, so what the previous check raised has to go
        // first.
        events.clear();
        site.answerAlways(c.answer);
        runTask(updater.checkNow());
        EXPECT_EQ(kinds(), c.kinds) << c.name;
        if (c.offered && !events.isEmpty()) {
            ASSERT_TRUE(events.last().item.has_value()) << c.name;
            EXPECT_EQ(events.last().item->version, c.offered) << c.name;
        }
        if (!events.isEmpty() && events.first().kind == EventKind::checkingForUpdate) {
            EXPECT_TRUE(events.first().appcast.has_value()) << c.name;
        }
    }
    EXPECT_EQ(site.requests().last().path, "/updates/appcast.xml");
    EXPECT_FALSE(updater.isChecking());
}

TEST_F(UpdaterTest, AFeedOverTheSizeLimitIsNotRead)
{
    // A feed of a newer release padded to an exact size with a comment after its end.
    auto paddedFeed = [](qint64 sizeBytes) {
        QByteArray body = feed(feedItem("1.2.0")) + "<!--";
        // The 3 is the length of the closing mark: a body of n bytes gets sizeBytes - n - 3
        // fillers and then the mark, sizeBytes in all. The size asked for must be larger than the
        // feed itself.
        body += QByteArray(sizeBytes - body.size() - 3, 'x') + "-->";
        return body;
    };
    struct Case {
        const char* name;
        qint64 sizeBytes;
        QList<EventKind> kinds;
        std::optional<QString> error;
    };
    // The limit is inclusive: 4194304 bytes are read and the newer release is offered. One byte
    // more and the same release goes unseen; the check ends in updateNotAvailable with a text, not
    // in an error event.
    const Case cases[] = {
        {"at the limit", AppcastUpdater::kMaxFeedBytes,
            {EventKind::checkingForUpdate, EventKind::updateAvailable}, std::nullopt},
        {"a byte over", AppcastUpdater::kMaxFeedBytes + 1, {EventKind::updateNotAvailable},
            QString("the update feed is larger than 4194304 bytes")},
    };
    for (const Case& c : cases) {
        events.clear();
        const QByteArray body = paddedFeed(c.sizeBytes);
        ASSERT_EQ(body.size(), c.sizeBytes);
        site.answerAlways(ScriptedHttpServer::reply(200, body, "text/xml"));
        runTask(updater.checkNow());
        EXPECT_EQ(kinds(), c.kinds) << c.name;
        ASSERT_FALSE(events.isEmpty()) << c.name;
        EXPECT_EQ(events.last().error, c.error) << c.name;
    }
    EXPECT_FALSE(updater.isChecking());
}

TEST_F(UpdaterTest, AFeedSentWithoutItsLengthIsCutAtTheLimitToo)
{
    // A site that streams an endless answer with no length, until the client hangs up.
    QTcpServer endless;
    ASSERT_TRUE(endless.listen(QHostAddress::LocalHost));
    QObject::connect(&endless, &QTcpServer::newConnection, [&] {
        QTcpSocket* client = endless.nextPendingConnection();
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        QObject::connect(client, &QTcpSocket::readyRead, client, [client] {
            client->readAll();
            // No Content-Length is sent, so the answer ends only when the connection does and the
            // updater has to count bytes as they come. It opens with a whole feed offering a newer
            // release, so an updater that judged just the part it had received could have offered
            // it.
            client->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n"
                + feed(feedItem("1.2.0")) + "<!--");
            const QByteArray chunk(64 * 1024, 'x');
            auto more = [client, chunk] {
                // write() only queues, so an unbounded loop would fill memory without giving the
                // event loop a turn. Filling stops at four chunks, 256 KiB, and bytesWritten calls
                // this again as the socket drains. The state test ends it once the updater has
                // hung up.
                while (client->state() == QAbstractSocket::ConnectedState
                    && client->bytesToWrite() < 4 * chunk.size()) {
                    client->write(chunk);
                }
            };
            QObject::connect(client, &QTcpSocket::bytesWritten, client, more);
            more();
        });
    });
    updater.setFeedUrl(
        QStringLiteral("http://127.0.0.1:%1/updates/appcast.xml").arg(endless.serverPort()));
    runTask(updater.checkNow());
    ASSERT_EQ(kinds(), QList<EventKind>({EventKind::updateNotAvailable}));
    EXPECT_EQ(events[0].error, "the update feed is larger than 4194304 bytes");
}

TEST_F(UpdaterTest, AStalledFeedEndsTheCheckAfterItsTimeOut)
{
    site.answerAlways(ScriptedHttpServer::stall());
    StartedTask<> check(updater.checkNow());
    // Stops one millisecond short, at 29999 of 30000. Events are processed before the look so that
    // a time-out that came too early would show.
    clock.advance(AppcastUpdater::kFetchTimeout.count() - 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(check.done());
    clock.advance(1);
    check.result();
    ASSERT_EQ(kinds(), QList<EventKind>({EventKind::updateNotAvailable}));
    EXPECT_EQ(events[0].error, "fetching the update feed timed out after 30000 ms");
}

TEST_F(UpdaterTest, ScheduledChecksComeAtTheirIntervalUntilTurnedOff)
{
    site.answerAlways(ScriptedHttpServer::reply(404, ""));
    updater.setScheduledCheckInterval(3600);
    // The interval is in seconds and the clock in milliseconds, so this stands one millisecond
    // before the first check. No request by then means that setting an interval doesn't itself
    // start a check.
    clock.advance(3600 * 1000 - 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(site.requests().isEmpty());
    clock.advance(1);
    // Waits for the end of the check as well as for its request, so that the next interval doesn't
    // fall due while this check is still running.
    ASSERT_TRUE(waitUntil([&] { return site.requests().size() == 1 && !updater.isChecking(); }));
    clock.advance(3600 * 1000);
    ASSERT_TRUE(waitUntil([&] { return site.requests().size() == 2 && !updater.isChecking(); }));
    updater.setScheduledCheckInterval(0);
    clock.advance(10 * 3600 * 1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(site.requests().size(), 2);
}

TEST_F(UpdaterTest, SetUpRejectsWhatItCannotUse)
{
    AppcastUpdater fresh("1.0", "linux");
    EXPECT_THROW(fresh.checkForUpdatesInBackground(), UpdaterSetupError); // no feed yet
    for (const char* bad :
        {"", "not a url", "ftp://example.test/a.xml", "file:///etc/passwd", "/updates/appcast.xml"})
        EXPECT_THROW(fresh.setFeedUrl(bad), UpdaterSetupError) << bad;
    EXPECT_THROW(fresh.setScheduledCheckInterval(-1), UpdaterSetupError);
    // Zero is allowed because it turns the schedule off; a negative interval is refused.
    fresh.setScheduledCheckInterval(0);
    EXPECT_EQ(fresh.scheduledCheckInterval(), 0);
}

TEST(UpdaterDiagnostics, EachEventBecomesOneReport)
{
    const AppcastItem withDisplay {
        "", QString("2.0.0"), QString("2.0"), QString("https://x.test/a.tar.gz"), std::nullopt};
    const AppcastItem bare {
        "", std::nullopt, std::nullopt, QString("https://x.test/b.tar.gz"), std::nullopt};
    const Appcast threeItems {"", {bare, bare, bare}};

    struct Case {
        const char* name;
        UpdaterEvent event;
        UpdaterReport report;
    };
    // Each kind has its own code, and absent parts are filled in instead of failing: unknown for
    // an error text, a question mark for a version, null for a display version or address, 0 for
    // the items of an absent feed. updateNotAvailable stands for two outcomes; the text in
    // parentheses tells a failed check from an up-to-date program.
    const Case cases[] = {
        {"error with text", {EventKind::error, QString("bad feed"), std::nullopt, std::nullopt},
            {"update-002", "bad feed", "Sparkle/WinSparkle internal error"}},
        {"error without data", {EventKind::error, std::nullopt, std::nullopt, std::nullopt},
            {"update-002", "unknown", "Sparkle/WinSparkle internal error"}},
        {"checking with feed",
            {EventKind::checkingForUpdate, std::nullopt, threeItems, std::nullopt},
            {"update-003", "checking for update", "feed has 3 items"}},
        {"checking without feed",
            {EventKind::checkingForUpdate, std::nullopt, std::nullopt, std::nullopt},
            {"update-003", "checking for update", "feed has 0 items"}},
        {"available", {EventKind::updateAvailable, std::nullopt, std::nullopt, withDisplay},
            {"update-004", "update available: 2.0.0",
                "displayVersion=2.0 fileURL=https://x.test/a.tar.gz"}},
        {"available without display version",
            {EventKind::updateAvailable, std::nullopt, std::nullopt, bare},
            {"update-004", "update available: ?",
                "displayVersion=null fileURL=https://x.test/b.tar.gz"}},
        {"available without item",
            {EventKind::updateAvailable, std::nullopt, std::nullopt, std::nullopt},
            {"update-004", "update available: ?", "displayVersion=null fileURL=null"}},
        {"up to date", {EventKind::updateNotAvailable, std::nullopt, std::nullopt, std::nullopt},
            {"update-005", "no update available", "up to date or check failed"}},
        {"check failed",
            {EventKind::updateNotAvailable, QString("Connection refused"), std::nullopt,
                std::nullopt},
            {"update-005", "no update available (Connection refused)",
                "up to date or check failed"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdaterDiagnostics::describe(c.event), c.report) << c.name;
}

TEST(UpdaterDiagnostics, OnlyANewerReleaseIsToldToThePersonByItsName)
{
    UpdateNotice& notice = UpdateNotice::instance();
    QStringList told;
    // The notice is shared by the whole process while told is local to this test, so the
    // connection is kept and cut at the end; a later signal would otherwise write to a list that
    // is gone.
    const QMetaObject::Connection connection
        = QObject::connect(&notice, &UpdateNotice::newerVersionFound,
            [&told](const QString& version) { told.append(version); });
    const AppcastItem named {
        "", QString("3.1.0"), QString("3.1"), QString("https://x.test/a"), std::nullopt};
    const AppcastItem numbered {
        "", QString("3.2.0"), std::nullopt, QString("https://x.test/b"), std::nullopt};

    UpdaterDiagnostics::onEvent(
        {EventKind::updateNotAvailable, std::nullopt, std::nullopt, std::nullopt});
    UpdaterDiagnostics::onEvent(
        {EventKind::checkingForUpdate, std::nullopt, std::nullopt, std::nullopt});
    UpdaterDiagnostics::onEvent(
        {EventKind::updateAvailable, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(told.isEmpty());
    // The same release comes twice, as repeated checks would find it, and is told once. The
    // display version is used when there is one, 3.1 rather than 3.1.0, and the version itself
    // otherwise, giving 3.2.0.
    UpdaterDiagnostics::onEvent({EventKind::updateAvailable, std::nullopt, std::nullopt, named});
    UpdaterDiagnostics::onEvent({EventKind::updateAvailable, std::nullopt, std::nullopt, named});
    UpdaterDiagnostics::onEvent({EventKind::updateAvailable, std::nullopt, std::nullopt, numbered});
    EXPECT_EQ(told, QStringList({"3.1", "3.2.0"}));
    EXPECT_EQ(notice.newerVersion(), QString("3.2.0"));
    EXPECT_EQ(UpdateNotice::message("3.1"), QStringLiteral("Orlinde 3.1 is available."));
    QObject::disconnect(connection);
}

namespace {

struct InitAutoUpdaterTest : ::testing::Test {
    ScriptedHttpServer service; // receives the error reports
    ScriptedHttpServer site; // publishes the feed
    AppErrorHandler::State handlerState;

    void SetUp() override { QSettings().setValue(AppSettings::kApiBaseUrlKey, service.baseUrl()); }
    void TearDown() override { QSettings().remove(AppSettings::kApiBaseUrlKey); }

    // One code per request in order of arrival; a body that isn't a JSON object gives an empty
    // string, so it shows up in a comparison and isn't dropped.
    QStringList reportedCodes() const
    {
        QStringList codes;
        for (const auto& request : service.requests())
            codes.append(
                QJsonDocument::fromJson(request.body).object().value("error_code").toString());
        return codes;
    }
};

} // namespace

TEST_F(InitAutoUpdaterTest, ReportsEachStepOfABackgroundCheck)
{
    site.answerAlways(
        ScriptedHttpServer::reply(200, feed(feedItem("1.0.0") + feedItem("0.9.0")), "text/xml"));
    // Version 1.0.0 is running and the feed offers 1.0.0 and 0.9.0, so the background check
    // started by initAutoUpdater finds nothing newer: one report for the feed read, with its 2
    // items, and one for being up to date.
    AppcastUpdater updater("1.0.0", "linux");
    initAutoUpdater(updater, site.baseUrl() + "/updates/appcast.xml");
    EXPECT_EQ(updater.scheduledCheckInterval(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.requests().size() == 2; }));
    // Reports are independent requests and may arrive in either order.
    QStringList codes = reportedCodes();
    codes.sort();
    EXPECT_EQ(codes, QStringList({"update-003", "update-005"}));
    for (const auto& request : service.requests()) {
        EXPECT_EQ(request.path, "/api/v1/client-errors");
        const QJsonObject report = QJsonDocument::fromJson(request.body).object();
        if (report.value("error_code") == "update-003") {
            EXPECT_EQ(report.value("context"), "feed has 2 items");
        }
    }
    // Nothing but the feed was ever fetched from the site.
    ASSERT_EQ(site.requests().size(), 1);
    EXPECT_EQ(site.requests()[0].method, "GET");
}

TEST_F(InitAutoUpdaterTest, TheFeedIsReadOffTheUiLoop)
{
    site.answerAlways(ScriptedHttpServer::reply(200, feed(feedItem("1.1.0")), "text/xml"));
    AppcastUpdater updater("1.0.0", "linux");
    bool fetched = false;
    // Watches the updater's own network manager, found among its children, to learn when the reply
    // has arrived. The test looks at the gap between that moment and checkFinished.
    QObject::connect(updater.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished,
        [&fetched] { fetched = true; });
    bool checked = false;
    QObject::connect(&updater, &AppcastUpdater::checkFinished, [&checked] { checked = true; });

    // The worker pool's one thread is held, so a feed read off the loop waits for it.
    struct HeldPool {
        QThreadPool* pool = QThreadPool::globalInstance();
        int threads = pool->maxThreadCount();
        std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
        bool holding = true;
        HeldPool()
        {
            // With one thread allowed and that thread blocked on a semaphore holding no permits,
            // work handed to the pool later has to queue. The task holds its own share of the
            // semaphore, so it stays valid until the task has passed it.
            pool->setMaxThreadCount(1);
            pool->start([gate = gate] { gate->acquire(); });
        }
        void release()
        {
            if (std::exchange(holding, false)) {
                gate->release();
                pool->setMaxThreadCount(threads);
            }
        }
        // Frees the thread also when an ASSERT leaves the test early; left blocked, it would hold
        // up the pool's shutdown, which waits for running tasks. After an explicit release() this
        // does nothing.
        ~HeldPool() { release(); }
    } held;
    initAutoUpdater(updater, site.baseUrl() + "/updates/appcast.xml");
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetched; }));
    // Gives a read on the UI loop the chance to finish, so that checked being still false means
    // the work is waiting in the pool.
    QCoreApplication::processEvents();
    EXPECT_FALSE(checked) << "the feed was read on the UI loop";
    held.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return checked; }));
}

TEST_F(InitAutoUpdaterTest, AFailedSetUpIsReportedOnceAndTheListenerStays)
{
    AppcastUpdater updater("1.0.0", "linux");
    // setFeedUrl throws on such a text, but initAutoUpdater turns that into a report instead of
    // passing it on, with the address in the context.
    initAutoUpdater(updater, "not a feed address");
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.requests().size() == 1; }));
    const QJsonObject report = QJsonDocument::fromJson(service.requests()[0].body).object();
    EXPECT_EQ(report.value("error_code"), "update-001");
    EXPECT_TRUE(report.value("context").toString().contains("not a feed address"));
    EXPECT_TRUE(site.requests().isEmpty());

    // The listener was registered before the set-up failed.
    site.answerAlways(ScriptedHttpServer::reply(200, "<broken", "text/xml"));
    updater.setFeedUrl(site.baseUrl() + "/updates/appcast.xml");
    runTask(updater.checkNow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.requests().size() == 2; }));
    EXPECT_EQ(reportedCodes().last(), "update-002");
}

TEST_F(InitAutoUpdaterTest, TheFeedAddressFollowsTheSiteSetting)
{
    // The slash at the end of the setting isn't doubled in the address.
    QSettings().setValue(AppSettings::kUpdateSiteUrlKey, "https://orlinde.example/");
    EXPECT_EQ(updateFeedUrl(), "https://orlinde.example/updates/appcast.xml");
    // Without the setting the address falls back to a site on this machine. Removing it also keeps
    // this value from later tests, as TearDown clears only the service's address.
    QSettings().remove(AppSettings::kUpdateSiteUrlKey);
    EXPECT_EQ(updateFeedUrl(), "http://127.0.0.1:8765/updates/appcast.xml");
}
