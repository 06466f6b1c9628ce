/*
 * Drives the web follow page in a real headless Chromium while a presenter device puts verses live
 * through a local service. The presenter signs in, starts its publishers and presents a verse, and
 * the browser then reaches the follow page by password, pairing code, QR link or the program's own
 * one-time link. HeadlessBrowser polls the page with JavaScript expressions until the expected
 * state shows. The presenter's clock moves only when a test advances it, so each published change
 * needs a step of that clock before the page can show it.
 */
#include "core/config/app_settings.h"
#include "features/follow/services/follow_publisher.h"
#include "features/follow/services/live_display_window.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/verse_chapter_source.h"
#include "follow_device.h"
#include "platform/state/ref.h"
#include "service/store/service_store.h"
#include "support/fixed_chapter_source.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <gtest/gtest.h>

namespace {

// Listening on port 0 makes the system pick an unused port. The probe closes when the function
// returns, which frees the number for the browser to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// How long the browser is given to start, answer or show a state: a browser starting on a loaded
// two-core machine takes most of a minute, so these bound only how long a failure takes to show.
constexpr int kBrowserPatienceMs = 120000;

// Headless Chromium with one page, read through its DevTools socket.
class HeadlessBrowser {
public:
    // Only starts the process; nothing here waits for it. attach() must succeed before evaluate()
    // or command() is used, since it opens the socket they send through.
    explicit HeadlessBrowser(const QString& executable, const QString& url)
        : m_port(freePort())
    {
        m_process.setProgram(executable);
        // Nothing but the page's own traffic: no updates, no sync, no background fetches.
        m_process.setArguments({"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-extensions", "--disable-quic", "--disable-background-networking",
            "--disable-component-update", "--disable-sync",
            "--remote-debugging-port=" + QString::number(m_port),
            "--user-data-dir=" + m_profile.path(), url});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
    }
    ~HeadlessBrowser()
    {
        // The process is killed and waited for here, ahead of the members' own destruction, so the
        // browser no longer writes to the profile directory when that is deleted.
        m_socket.close();
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Connects to the page's DevTools socket.
    bool attach()
    {
        QNetworkAccessManager network;
        QString target;
        waitUntil(
            [&] {
                // Until the browser listens on its port this request brings no page list, the loop
                // finds no target and the next poll asks again. The list can also hold targets
                // that are not pages, hence the check of the type.
                const HttpResult list = runTask(sendHttp(network, "GET",
                    QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(m_port))));
                for (const QJsonValue page : QJsonDocument::fromJson(list.body).array()) {
                    if (page["type"] == "page")
                        target = page["webSocketDebuggerUrl"].toString();
                }
                // A browser that could not start will not come later.
                return !target.isEmpty() || m_process.state() == QProcess::NotRunning;
            },
            kBrowserPatienceMs);
        // Reached without a target either when the time ran out or when the process had already
        // ended.
        if (target.isEmpty())
            return false;
        // Replies are filed under the id of the request they answer. DevTools also sends events,
        // which carry no id, and those are dropped.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
            if (reply.contains("id"))
                m_replies.insert(reply["id"].toInt(), reply);
        });
        m_socket.open(QUrl(target));
        return waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
            kBrowserPatienceMs);
    }

    // The value of a JavaScript expression on the page.
    QJsonValue evaluate(const QString& expression)
    {
        // Each request gets a fresh id, the first being 1, and the socket's answer is matched to
        // it through m_replies. evaluate() and command() share the counter, so their replies
        // cannot be mixed up.
        const int id = ++m_lastId;
        m_socket.sendTextMessage(QJsonDocument(
            QJsonObject {{"id", id}, {"method", "Runtime.evaluate"},
                {"params", QJsonObject {{"expression", expression}, {"returnByValue", true}}}})
                                     .toJson(QJsonDocument::Compact));
        if (!waitUntil([&] { return m_replies.contains(id); }, kBrowserPatienceMs))
            return {};
        // Taking the reply also removes it, so the table holds only unread answers.
        const QJsonValue reply = m_replies.take(id);
        // The outer result is the protocol's answer and the inner one describes the JavaScript
        // value. If the expression threw or gave undefined there is no value, and the caller gets
        // an undefined QJsonValue, which equals none of the values the tests expect.
        return reply["result"]["result"]["value"];
    }

    // The result of a DevTools command (null when none came).
    QJsonObject command(const QString& method, const QJsonObject& params = {})
    {
        // Works like evaluate() but hands back the whole result object. An error reply has no
        // result and so gives an empty object, the same as a timeout.
        const int id = ++m_lastId;
        m_socket.sendTextMessage(QJsonDocument(
            QJsonObject {{"id", id}, {"method", method},
                {"params", params}}).toJson(QJsonDocument::Compact));
        if (!waitUntil([&] { return m_replies.contains(id); }, kBrowserPatienceMs))
            return {};
        return m_replies.take(id)["result"].toObject();
    }

    // Waits until the expression gives `expected`.
    bool waitFor(
        const QString& expression, const QJsonValue& expected, int timeoutMs = kBrowserPatienceMs)
    {
        // The expression is evaluated anew on every poll, so an element that does not exist yet,
        // or a page in the middle of loading, only means another try. The comparison is by JSON
        // type as well as value: an expected true needs a real boolean, which is why many
        // expressions start with "!!".
        return waitUntil([&] { return evaluate(expression) == expected; }, timeoutMs);
    }

private:
    // Declared first so that it is destroyed last, after the process and the socket. It also
    // exists before the constructor body passes its path to the browser.
    QTemporaryDir m_profile;
    quint16 m_port;
    QProcess m_process;
    QWebSocket m_socket;
    // Answers that have arrived but have not been read yet, by request id.
    QHash<int, QJsonObject> m_replies;
    int m_lastId = 0;
};

} // namespace

TEST(BrowserFollowPage, StaticFilesAreServedAndUnknownOnesAreNotFound)
{
    LocalServiceFixture service;
    QNetworkAccessManager network;
    struct Case {
        const char* path;
        int status;
        const char* type;
    };
    // In the fifth case the slash is percent-encoded, so the path names a file one folder up only
    // once it is decoded. It must be answered as not found, like a name that does not exist.
    for (const Case c : {Case {"/web/", 200, "text/html; charset=utf-8"},
             Case {"/web/follow.js", 200, "text/javascript; charset=utf-8"},
             Case {"/web/follow.css", 200, "text/css; charset=utf-8"},
             Case {"/web/missing.js", 404, ""}, Case {"/web/..%2Fmain.cpp", 404, ""},
             Case {"/web/index.html.bak", 404, ""}}) {
        SCOPED_TRACE(c.path);
        const HttpResult result = runTask(sendHttp(network, "GET", service.url(c.path)));
        EXPECT_EQ(result.status, c.status);
        // The type is compared only for files that were found; the 404 rows do not check it.
        if (c.status == 200) {
            EXPECT_EQ(result.header("Content-Type"), c.type);
        }
    }
    // This client runs no scripts, so the waiting text has to be in the HTML itself and not be put
    // there by follow.js.
    const HttpResult page = runTask(sendHttp(network, "GET", service.url("/web/")));
    EXPECT_TRUE(page.body.contains("follow.js"));
    EXPECT_TRUE(page.body.contains("Waiting for presenter…"));
}

TEST(BrowserFollowPage, HeadlessBrowserSignsInFollowsAndShowsWhatGoesLive)
{
    // findExecutable() searches the PATH and gives an empty string when there is no such program.
    // The skip then leaves the test before a service or browser is started.
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    LocalServiceFixture service;
    FollowDevice presenter(service.baseUrl(), service.token());
    // The order matters: the device signs in, its preferences publisher starts, and only then does
    // the follow publisher start, so that it is running when the first verse is presented.
    ASSERT_TRUE(presenter.signIn());
    ASSERT_TRUE(presenter.startPrefsPublisher());
    FollowPublisher publisher(presenter.container);
    runTask(publisher.start());
    VersesController& verses = presenter.container.read(versesControllerProvider);
    // Live before the page opened: the page gets it as the answer to its request.
    runTask(verses.presentRef("Genesis", 1, 1));
    // Lets the publisher's short delay pass on the fake clock; without this step the verse would
    // stay unsent however long the browser waited.
    presenter.clock.advance(100);

    HeadlessBrowser browser(chromium, service.baseUrl() + "/web/#/follow/display");
    ASSERT_TRUE(browser.attach());
    // The page sends the browser to the identity provider's sign-in page.
    service.setPassword(service.user().id);
    // The ticket field is the mark of the sign-in form. Waiting for it keeps the script below from
    // running on the follow page, before the browser has been sent on.
    ASSERT_TRUE(
        browser.waitFor("!!document.querySelector('input[name=ticket]')", QJsonValue(true)));
    // Calling submit() on a form posts it directly, without firing its submit event. The trailing
    // true gives the expression a plain value to return.
    browser.evaluate("document.getElementById('email').value = 'local@orlinde.local';"
                     "document.getElementById('password').value = 'a password for tests';"
                     "document.querySelector('form').submit(); true");
    // The whole chain has to work for this text to appear: sign-in, the way back to the follow
    // page, its request for the current state and the presenter's answer.
    ASSERT_TRUE(browser.waitFor(
        "document.getElementById('verse-text').textContent", QJsonValue("In the beginning")));
    // Read once without waiting, because the verse text above has already arrived and the
    // reference is expected to be shown with it.
    EXPECT_EQ(browser.evaluate("document.getElementById('reference').textContent"),
        QJsonValue("Genesis 1:1 (KJV)"));
    // Query and fragment are joined so that a leftover query would show up in front of the
    // fragment and fail the comparison.
    EXPECT_EQ(browser.evaluate("location.search + location.hash"), QJsonValue("#/follow/display"))
        << "the sign-in code does not stay in the address";
    // The token is looked for in sessionStorage, which belongs to the one tab and outlives a
    // reload.
    EXPECT_EQ(browser.evaluate("!!sessionStorage.getItem('orlinde_web_token')"), QJsonValue(true));

    runTask(verses.presentRef("Genesis", 1, 3));
    presenter.clock.advance(100);
    // This verse reaches a page that is already open, so it tests the pushed change, where the
    // first verse tested the answer to a request.
    EXPECT_TRUE(browser.waitFor(
        "document.getElementById('verse-text').textContent", QJsonValue("And God said")));
    // Going black must hide the verse and also set the stage's mode. Once the hiding has been
    // seen, the mode is read without another wait.
    verses.setLiveBg(LiveBg::black);
    presenter.clock.advance(100);
    EXPECT_TRUE(browser.waitFor("document.getElementById('verse').hidden", QJsonValue(true)));
    EXPECT_EQ(
        browser.evaluate("document.getElementById('stage').dataset.mode"), QJsonValue("black"));
}

TEST(BrowserFollowPage, ABrowserOnTheNetworkSignsInAtTheNetworkAddress)
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    LocalServiceFixture service;
    // The flag is written straight to the store, and before the PUT below, so that the request
    // made with this user's token comes from an administrator.
    service.localService().store().database().execute(
        QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), service.user().id);
    QNetworkAccessManager network;
    // 127.0.0.2 stands in for the computer's address on the church's network.
    const HttpResult on = runTask(sendHttp(network, "PUT", service.url("/api/v1/follow/network"),
        R"({"enabled":true,"listen_address":"127.0.0.2"})", jsonHeaders(service.token())));
    ASSERT_EQ(on.status, 200) << on.body.toStdString();
    service.setPassword(service.user().id);

    // The network address shares the service's port; only the host differs from the base URL.
    const QString page
        = QString("http://127.0.0.2:%1/web/#/follow/display").arg(service.localService().port());
    HeadlessBrowser browser(chromium, page);
    ASSERT_TRUE(browser.attach());
    ASSERT_TRUE(
        browser.waitFor("!!document.querySelector('input[name=ticket]')", QJsonValue(true)));
    browser.evaluate("document.getElementById('email').value = 'local@orlinde.local';"
                     "document.getElementById('password').value = 'a password for tests';"
                     "document.querySelector('form').submit(); true");
    // The token appears only after the browser has come back from signing in, so the address
    // checks below look at the final page.
    ASSERT_TRUE(browser.waitFor("!!sessionStorage.getItem('orlinde_web_token')", QJsonValue(true)));
    EXPECT_EQ(browser.evaluate("location.host"),
        QJsonValue(QString("127.0.0.2:%1").arg(service.localService().port())));
    EXPECT_EQ(browser.evaluate("location.search + location.hash"), QJsonValue("#/follow/display"));
}

TEST(BrowserFollowPage, APhoneOnTheNetworkPairsByCodeOrQrCodeAndShowsTheLiveVerse)
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    LocalServiceFixture service;
    service.localService().store().database().execute(
        QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), service.user().id);
    QNetworkAccessManager network;
    // 127.0.0.2 stands in for the computer's address on the church's network.
    const HttpResult on = runTask(sendHttp(network, "PUT", service.url("/api/v1/follow/network"),
        R"({"enabled":true,"listen_address":"127.0.0.2"})", jsonHeaders(service.token())));
    ASSERT_EQ(on.status, 200) << on.body.toStdString();

    FollowDevice presenter(service.baseUrl(), service.token());
    ASSERT_TRUE(presenter.signIn());
    ASSERT_TRUE(presenter.startPrefsPublisher());
    FollowPublisher publisher(presenter.container);
    runTask(publisher.start());
    VersesController& verses = presenter.container.read(versesControllerProvider);
    runTask(verses.presentRef("Genesis", 1, 1));
    // The delay by which the publisher gathers changes before sending, taken from the publisher
    // itself so that the test follows if it is altered.
    presenter.clock.advance(FollowPublisher::kCoalesce);

    // One answer carries both ways to pair: follow_url with a code to type in, and pair_url with a
    // secret in its fragment. The first browser uses the former, the second the latter.
    const HttpResult issued = runTask(sendHttp(network, "POST",
        service.url("/api/v1/follow/pairing-codes"), {}, jsonHeaders(service.token())));
    ASSERT_EQ(issued.status, 201);
    const QString followUrl = issued.json()["follow_url"].toString();
    ASSERT_TRUE(followUrl.startsWith("http://127.0.0.2:")) << followUrl.toStdString();
    const QString code = issued.json()["code"].toString();
    // Adding one modulo a million always gives a different code that still has six digits: 000041
    // becomes 000042, and 999999 wraps to 000000. The padding keeps leading zeros, so the form
    // gets a code of the right shape and the refusal is about its value.
    const QString wrong = QString("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QChar('0'));

    HeadlessBrowser browser(chromium, followUrl);
    ASSERT_TRUE(browser.attach());
    // The pairing form is expected in place of the password form, since this address was opened
    // without a session.
    ASSERT_TRUE(browser.waitFor("document.getElementById('pair').hidden", QJsonValue(false)));
    // Unlike submit(), requestSubmit() fires the submit event, so the page's own handler gets to
    // run. The %1 is filled with a code for each try.
    const QString enter = "(function () { document.getElementById('pair-code').value = '%1';"
                          " document.getElementById('pair').requestSubmit(); return true; })()";
    // The wrong code goes first, and the right one is then entered in the same form: a failed try
    // must show an error and still leave the issued code usable.
    browser.evaluate(enter.arg(wrong));
    ASSERT_TRUE(browser.waitFor(
        "document.getElementById('pair-error').textContent.length > 0", QJsonValue(true)));
    browser.evaluate(enter.arg(code));
    ASSERT_TRUE(browser.waitFor(
        "document.getElementById('verse-text').textContent", QJsonValue("In the beginning")));
    EXPECT_EQ(browser.evaluate("location.host"), QJsonValue(followUrl.section('/', 2, 2)));
    EXPECT_EQ(browser.evaluate("location.hash"), QJsonValue("#/follow/display"));

    runTask(verses.presentRef("Genesis", 1, 3));
    presenter.clock.advance(FollowPublisher::kCoalesce);
    EXPECT_TRUE(browser.waitFor(
        "document.getElementById('verse-text').textContent", QJsonValue("And God said")));

    // A second phone scans the QR code: it pairs without the form, and the secret leaves the
    // address at once. (The first phone's request was answered less than the answer interval
    // ago; a request within it is answered when it is over.)
    presenter.clock.advance(FollowPublisher::kStateAnswerInterval);
    // A new pairing is issued for the second phone, as the first one has been used.
    const HttpResult again = runTask(sendHttp(network, "POST",
        service.url("/api/v1/follow/pairing-codes"), {}, jsonHeaders(service.token())));
    ASSERT_EQ(again.status, 201);
    const QString pairUrl = again.json()["pair_url"].toString();
    // Everything after the marker is the secret. Without the marker the result is empty, and the
    // test must stop there, because an empty text is found at position 0 of any address and the
    // check at the end would say nothing.
    const QString secret = pairUrl.section("#/follow/pair/", 1);
    ASSERT_FALSE(secret.isEmpty()) << pairUrl.toStdString();
    // A second browser with a profile of its own, so it holds nothing from the first phone's
    // pairing. Both stay open until the test ends.
    HeadlessBrowser scanner(chromium, pairUrl);
    ASSERT_TRUE(scanner.attach());
    ASSERT_TRUE(scanner.waitFor(
        "document.getElementById('verse-text').textContent", QJsonValue("And God said")));
    EXPECT_EQ(scanner.evaluate("document.getElementById('pair').hidden"), QJsonValue(true));
    EXPECT_EQ(scanner.evaluate("location.hash"), QJsonValue("#/follow/display"));
    // The whole address is searched, not just the fragment, so the secret may not have moved to
    // the query either.
    EXPECT_EQ(scanner.evaluate(
                  QString("history.length > 0 && location.href.indexOf('%1') < 0").arg(secret)),
        QJsonValue(true));
}

TEST(BrowserFollowPage, TheProgramsOwnWindowFollowsWithoutAPasswordAndItsSignInIsTakenOnce)
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    // The network setting is off: only 127.0.0.1 listens, and the window must follow there.
    LocalServiceFixture service;
    FollowDevice presenter(service.baseUrl(), service.token());
    ASSERT_TRUE(presenter.signIn());
    ASSERT_TRUE(presenter.startPrefsPublisher());
    FollowPublisher publisher(presenter.container);
    runTask(publisher.start());
    VersesController& verses = presenter.container.read(versesControllerProvider);
    runTask(verses.presentRef("Genesis", 1, 1));
    presenter.clock.advance(FollowPublisher::kCoalesce);

    // The program opens its page as the menu row does; the browser it asks for is this one.
    QSettings().setValue(AppSettings::kWebBaseUrlKey, service.baseUrl() + "/web/");
    // Removes the setting however the test ends, including when a failed ASSERT returns early.
    // QSettings outlives the test, and a later one would otherwise find the address of a service
    // that is gone.
    const auto restore = qScopeGuard([] { QSettings().remove(AppSettings::kWebBaseUrlKey); });
    QList<QUrl> launched;
    // The launcher is replaced before the opener is first read. It records each address and
    // reports success, and the test then opens the address in its own headless browser.
    presenter.container.overrideWith(browserLauncherProvider, [&launched](Ref&) -> BrowserLauncher {
        return [&launched](const QUrl& url) {
            launched.append(url);
            return true;
        };
    });
    // Runs one opening to its end and gives back its text, which is expected to be empty on
    // success. The opener is kept in a variable so that it lives until the task it started has
    // finished.
    const auto openWindow = [&] {
        const LiveDisplayOpener opener = presenter.container.read(liveDisplayOpenerProvider);
        auto opening = opener();
        return runTask(std::move(opening));
    };
    ASSERT_EQ(openWindow(), QString());
    ASSERT_EQ(launched.size(), 1);
    // The secret travels in the fragment, which browsers do not send to the server with the page
    // request. From "/follow/display/abc" this takes "abc".
    const QString secret = launched.last().fragment().section("/follow/display/", 1);
    ASSERT_FALSE(secret.isEmpty()) << launched.last().toString().toStdString();

    HeadlessBrowser browser(chromium, launched.last().toString());
    ASSERT_TRUE(browser.attach());
    ASSERT_TRUE(browser.waitFor(
        "document.getElementById('verse-text').textContent", QJsonValue("In the beginning")));
    // The verse is already on show at this point, so neither form can still be about to appear:
    // the window got in by the secret alone.
    EXPECT_EQ(browser.evaluate("!!document.querySelector('input[name=ticket]')"), QJsonValue(false))
        << "no sign-in form";
    EXPECT_EQ(browser.evaluate("document.getElementById('pair').hidden"), QJsonValue(true));
    // As with a scanned code, the page must take the secret out of its address once it has read
    // it.
    EXPECT_EQ(
        browser.evaluate(QString("location.href.indexOf('%1') < 0").arg(secret)), QJsonValue(true));
    EXPECT_EQ(browser.evaluate("location.hash"), QJsonValue("#/follow/display"));
    presenter.clock.advance(FollowPublisher::kStateAnswerInterval);
    runTask(verses.presentRef("Genesis", 1, 3));
    presenter.clock.advance(FollowPublisher::kCoalesce);
    EXPECT_TRUE(browser.waitFor(
        "document.getElementById('verse-text').textContent", QJsonValue("And God said")));
    // The service still has no network address, which shows that opening the window did not switch
    // the network setting on.
    EXPECT_TRUE(service.localService().networkAddresses().isEmpty());

    // The sign-in was taken: the same secret pairs nothing more.
    QNetworkAccessManager network;
    const QByteArray again = QJsonDocument(QJsonObject {{"secret", secret}}).toJson();
    // The secret is offered without the user's token, just as a page that has not paired yet would
    // do it.
    const HttpResult reused = runTask(sendHttp(
        network, "POST", service.url("/api/v1/follow/pair"), again, jsonHeaders(QString())));
    EXPECT_EQ(reused.status, 422) << reused.body.toStdString();
    // Asks the service afresh on every call, so each check sees the list as it is at that moment.
    const auto devices = [&] {
        const HttpResult listed = runTask(sendHttp(network, "GET",
            service.url("/api/v1/follow/devices"), {}, jsonHeaders(service.token())));
        return listed.json()["data"].toArray();
    };
    ASSERT_EQ(devices().size(), 1);
    EXPECT_EQ(devices().at(0)["name"].toString(), "Browser window on this computer");

    // Opened again in the same browser, the window pairs anew and ends what it held: the
    // program's new sign-in is taken, and the window is listed once.
    const auto reopen = [&] {
        presenter.clock.advance(FollowPublisher::kStateAnswerInterval);
        EXPECT_EQ(openWindow(), QString());
        // The new address differs from the old one only in its fragment, and going there would not
        // load the page again. So the address is replaced in place and the page then reloaded. The
        // reload keeps sessionStorage, so the page starts with its old pairing and the new secret
        // side by side.
        browser.evaluate(QString("history.replaceState(null, '', '%1'); location.reload(); true")
                             .arg(launched.last().toString()));
    };
    // The page before the reload already shows the verse: what says the window paired anew is
    // its old pairing replaced by a new one.
    const qint64 firstPairing = devices().at(0)["id"].toInteger();
    reopen();
    ASSERT_TRUE(waitUntil(
        [&] {
            // Read once per poll so that both conditions judge the same list. While the old and
            // new pairings are listed together the size is 2, and the wait goes on.
            const QJsonArray listed = devices();
            return listed.size() == 1 && listed.at(0)["id"].toInteger() != firstPairing;
        },
        30000))
        << "the window did not pair anew";
    ASSERT_TRUE(browser.waitFor(
        "document.getElementById('verse-text').textContent", QJsonValue("And God said")));
    // Each opening gets its own secret. That the second is refused now shows the reloaded window
    // used it, rather than carrying on with its first pairing.
    const QString second = launched.last().fragment().section("/follow/display/", 1);
    const HttpResult secondReused
        = runTask(sendHttp(network, "POST", service.url("/api/v1/follow/pair"),
            QJsonDocument(QJsonObject {{"secret", second}}).toJson(), jsonHeaders(QString())));
    EXPECT_EQ(secondReused.status, 422) << "the window took it";
    // The first pairing must have ended when the second was made; otherwise every opening would
    // add a row to the list.
    ASSERT_EQ(devices().size(), 1);

    // Revoke ends it; the program opening the window again signs it in once more.
    const QString id = QString::number(devices().at(0)["id"].toInteger());
    const HttpResult revoked = runTask(sendHttp(network, "DELETE",
        service.url("/api/v1/follow/devices/" + id), {}, jsonHeaders(service.token())));
    ASSERT_EQ(revoked.status, 204);
    // Nobody touches the page here: it must notice by itself that its pairing was revoked and go
    // back to the pairing form.
    ASSERT_TRUE(browser.waitFor("document.getElementById('pair').hidden", QJsonValue(false)));
    reopen();
    // The form's disappearance is waited for first, because the verse text alone could be left
    // over from before the revocation.
    EXPECT_TRUE(browser.waitFor("document.getElementById('pair').hidden", QJsonValue(true)));
    EXPECT_TRUE(browser.waitFor(
        "document.getElementById('verse-text').textContent", QJsonValue("And God said")));
    EXPECT_EQ(devices().size(), 1);
}

namespace {

// The build folder's picture tour (<build>/ui-tour), found above the test program.
QDir tourFolder()
{
    QDir dir(QCoreApplication::applicationDirPath());
    // Climbs from the program's folder until one holds CMakeCache.txt. cdUp() fails at the root,
    // which ends the loop when there is no such folder.
    while (!dir.exists(QStringLiteral("CMakeCache.txt")) && dir.cdUp()) { }
    // mkpath() also succeeds when the folder is already there, so every picture test can call
    // this.
    dir.mkpath(QStringLiteral("ui-tour"));
    dir.cd(QStringLiteral("ui-tour"));
    return dir;
}

// Where the live verse stands on the page: its size, whether a word is cut, whether the
// reference and the verse are inside the viewport, and the verse's font size in pixels.
constexpr auto kVerseFit = R"((function () {
  var verse = document.getElementById("verse");
  var text = document.getElementById("verse-text");
  var reference = document.getElementById("reference");
  if (verse.hidden) return "hidden";
  var inside = function (e) {
    var b = e.getBoundingClientRect();
    return b.top >= 0 && b.left >= 0 && b.bottom <= innerHeight && b.right <= innerWidth;
  };
  return [innerWidth + "x" + innerHeight,
    "cut " + (text.scrollWidth > text.clientWidth || reference.scrollWidth > reference.clientWidth),
    "reference " + (inside(reference) ? "in" : "out"), "verse " + (inside(text) ? "in" : "out"),
    "small " + (parseFloat(getComputedStyle(text).fontSize) < 12)].join(", ");
})())";

} // namespace

// A phone held upright, turned on its side and a tablet: the verse is fitted to the page, no
// word cut, the reference and the whole verse in view. The pictures join the tour.
TEST(BrowserFollowPage, TheLiveVerseFitsPhonesAndTabletsEitherWayRound)
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    LocalServiceFixture service;
    FollowDevice presenter(service.baseUrl(), service.token());
    // Replaced before anything reads the verse source, so the controller is given this chapter.
    // The second verse is made long on purpose: a short one would fit any page and prove little.
    presenter.container.overrideWith(
        verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
            return std::make_unique<FixedChapterSource>(QMap<int, QString> {
                {1,
                    "Behold, how good and how pleasant [it is] for brethren to dwell together "
                    "in unity!"},
                {2,
                    "[It is] like the precious ointment upon the head, that ran down upon the "
                    "beard, [even] Aaron's beard: that went down to the skirts of his "
                    "garments; The LORD [is] my shepherd; I shall not want."}});
        });
    ASSERT_TRUE(presenter.signIn());
    ASSERT_TRUE(presenter.startPrefsPublisher());
    FollowPublisher publisher(presenter.container);
    runTask(publisher.start());
    VersesController& verses = presenter.container.read(versesControllerProvider);
    runTask(verses.presentRef("Psalms", 133, 2));
    presenter.clock.advance(100);

    HeadlessBrowser browser(chromium, service.baseUrl() + "/web/#/follow/display");
    ASSERT_TRUE(browser.attach());
    service.setPassword(service.user().id);
    ASSERT_TRUE(
        browser.waitFor("!!document.querySelector('input[name=ticket]')", QJsonValue(true)));
    browser.evaluate("document.getElementById('email').value = 'local@orlinde.local';"
                     "document.getElementById('password').value = 'a password for tests';"
                     "document.querySelector('form').submit(); true");
    // Waits for the reference, because the verse itself is long and would have to be spelled out
    // again here.
    ASSERT_TRUE(browser.waitFor(
        "document.getElementById('reference').textContent", QJsonValue("Psalms 133:2 (KJV)")));
    // A tap takes the fullscreen hint away, so that the fit and the pictures are those of the
    // verse alone.
    browser.evaluate("document.dispatchEvent(new Event('pointerdown')); true");

    const QDir tour = tourFolder();
    // Two sizes are each tried both ways round, then a small phone and a full HD screen. The same
    // page goes through all of them, so it must refit the verse on every resize and not only when
    // it loads.
    for (const QSize size : {QSize(390, 844), QSize(844, 390), QSize(768, 1024), QSize(1024, 768),
             QSize(360, 640), QSize(1920, 1080)}) {
        const QString name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        SCOPED_TRACE(name.toStdString());
        // Sizes narrower than 1000 are emulated as mobile: 844 and 768 are, 1024 and 1920 are not.
        // With a scale factor of 1, the picture has the size of the viewport.
        browser.command("Emulation.setDeviceMetricsOverride",
            {{"width", size.width()}, {"height", size.height()}, {"deviceScaleFactor", 1},
                {"mobile", size.width() < 1000}});
        // The size comes first in the text, for example "390x844, cut false, reference in, verse
        // in, small false". The wait therefore cannot be met by the layout of the size before,
        // only after the page has the new one. "small" means a font below 12 pixels.
        const QString fitted
            = name + QStringLiteral(", cut false, reference in, verse in, small false");
        // On failure the fit is measured once more, so the message shows which part was wrong.
        EXPECT_TRUE(browser.waitFor(kVerseFit, QJsonValue(fitted)))
            << browser.evaluate(kVerseFit).toString().toStdString();
        // The picture arrives as base64 text inside the JSON reply. If none came, the array is
        // empty and the check below fails.
        const QByteArray png = QByteArray::fromBase64(
            browser.command("Page.captureScreenshot", {{"format", "png"}})["data"]
                .toString()
                .toLatin1());
        QFile picture(tour.filePath("follow-web-live-" + name + ".png"));
        // The order of the conditions matters: the file is opened, and so emptied, only when there
        // is a picture to put in it. A short write also fails the test.
        EXPECT_TRUE(!png.isEmpty() && picture.open(QIODevice::WriteOnly)
            && picture.write(png) == png.size());
    }
}

namespace {

// The fullscreen hint as shown: its text, and whether it overlaps the verse's last line or its
// reference; "no hint" when it is hidden.
constexpr auto kHintOverVerse = R"((function () {
  var hint = document.getElementById("hint");
  if (hint.hidden) return "no hint";
  var text = document.getElementById("verse-text");
  var range = document.createRange();
  range.selectNodeContents(text);
  var last = null;
  Array.prototype.forEach.call(range.getClientRects(), function (r) {
    if (r.width > 0 && (!last || r.bottom > last.bottom)) last = r;
  });
  if (!last) return "no verse";
  var h = hint.getBoundingClientRect();
  var over = function (b) {
    return b.left < h.right && h.left < b.right && b.top < h.bottom && h.top < b.bottom;
  };
  var reference = document.getElementById("reference").getBoundingClientRect();
  return [hint.textContent, "last line " + (over(last) ? "covered" : "clear"),
    "reference " + (over(reference) ? "covered" : "clear"),
    "inside " + (h.bottom <= innerHeight && last.bottom <= innerHeight)].join(", ");
})())";

} // namespace

// The hint to go fullscreen takes room of its own below a long verse, on a phone names the tap
// only, with a keyboard F11, and goes with the first tap. The pictures join the tour.
TEST(BrowserFollowPage, TheFullscreenHintCoversNoLineAndNamesOnlyWhatTheDeviceHas)
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    LocalServiceFixture service;
    FollowDevice presenter(service.baseUrl(), service.token());
    presenter.container.overrideWith(
        verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
            // One verse long enough to fill a phone's page, so that the hint has no spare room to
            // stand in and must be given some.
            return std::make_unique<FixedChapterSource>(QMap<int, QString> {{1,
                "[It is] like the precious ointment upon the head, that ran down upon the "
                "beard, [even] Aaron's beard: that went down to the skirts of his "
                "garments; As the dew of Hermon, [and as the dew] that descended upon the "
                "mountains of Zion: for there the LORD commanded the blessing, [even] life "
                "for evermore, and the last words of the verse."}});
        });
    ASSERT_TRUE(presenter.signIn());
    ASSERT_TRUE(presenter.startPrefsPublisher());
    FollowPublisher publisher(presenter.container);
    runTask(publisher.start());
    VersesController& verses = presenter.container.read(versesControllerProvider);
    runTask(verses.presentRef("Psalms", 133, 1));
    presenter.clock.advance(100);

    HeadlessBrowser browser(chromium, service.baseUrl() + "/web/#/follow/display");
    ASSERT_TRUE(browser.attach());
    service.setPassword(service.user().id);
    ASSERT_TRUE(
        browser.waitFor("!!document.querySelector('input[name=ticket]')", QJsonValue(true)));
    browser.evaluate("document.getElementById('email').value = 'local@orlinde.local';"
                     "document.getElementById('password').value = 'a password for tests';"
                     "document.querySelector('form').submit(); true");
    ASSERT_TRUE(browser.waitFor(
        "document.getElementById('reference').textContent", QJsonValue("Psalms 133:1 (KJV)")));
    // The hint the page opened with goes by itself; each device below is shown it anew.
    ASSERT_TRUE(browser.waitFor("document.getElementById('hint').hidden", QJsonValue(true)));

    const struct {
        const char* name;
        QSize size;
        bool touch;
        const char* hint;
    } devices[] = {
        // The computer first: a browser keeps reporting a touch screen once it had one.
        {"a computer", QSize(1280, 720), false, "Press F11 or click to go fullscreen"},
        {"a phone", QSize(390, 844), true, "Tap to go fullscreen"},
        {"a phone on its side", QSize(844, 390), true, "Tap to go fullscreen"},
    };
    for (const auto& device : devices) {
        SCOPED_TRACE(device.name);
        // The device is set up before the hint is asked for, so that its wording is chosen for the
        // touch screen or keyboard in place at that moment.
        browser.command("Emulation.setDeviceMetricsOverride",
            {{"width", device.size.width()}, {"height", device.size.height()},
                {"deviceScaleFactor", 1}, {"mobile", device.touch}});
        browser.command("Emulation.setTouchEmulationEnabled",
            {{"enabled", device.touch}, {"maxTouchPoints", device.touch ? 5 : 0}});
        // Shown as on opening the page; the time it stays is not what is looked at here.
        browser.evaluate("window.orlindeFollow.showHint(); true");
        // For a phone this reads "Tap to go fullscreen, last line clear, reference clear, inside
        // true". The last line is the lowest text box of the verse, and boxes that merely touch
        // the hint's edge count as clear. "inside" asks that both the hint and that line end
        // within the viewport.
        const QString expected
            = QString::fromLatin1(device.hint) + ", last line clear, reference clear, inside true";
        EXPECT_TRUE(browser.waitFor(kHintOverVerse, QJsonValue(expected)))
            << browser.evaluate(kHintOverVerse).toString().toStdString();
        const QByteArray png = QByteArray::fromBase64(
            browser.command("Page.captureScreenshot", {{"format", "png"}})["data"]
                .toString()
                .toLatin1());
        // The folder is looked up again for each picture; the size in the name keeps the devices'
        // pictures apart.
        QFile picture(tourFolder().filePath(QStringLiteral("follow-web-hint-%1x%2.png")
                                                .arg(device.size.width())
                                                .arg(device.size.height())));
        EXPECT_TRUE(!png.isEmpty() && picture.open(QIODevice::WriteOnly)
            && picture.write(png) == png.size());
        if (device.touch) {
            // The wait above does not end the test when it fails, so this states on its own that a
            // touch device is never told about keys.
            const QString said = browser.evaluate(kHintOverVerse).toString();
            EXPECT_FALSE(said.contains("F11") || said.contains("Press")) << said.toStdString();
        }

        // The first tap takes the hint away and gives its room back to the verse.
        browser.evaluate("document.dispatchEvent(new Event('pointerdown')); true");
        // The hint must be gone before the next round, which shows it anew for another device.
        EXPECT_TRUE(browser.waitFor(kHintOverVerse, QJsonValue("no hint")));
        // The stage carries this class while the hint has its room. If it stayed behind, the verse
        // would keep its reduced space with nothing shown below it.
        EXPECT_EQ(
            browser.evaluate("document.getElementById('stage').classList.contains('hinting')"),
            QJsonValue(false));
    }
}
