/*
 * Checks how AppErrorHandler turns an error into a report and posts it to the service. The handler
 * works through static functions whose memory (application version, token) lives in a `State`
 * object the fixture owns, and it finds the service through the base URL setting, which the
 * fixture points at a scripted local server. Tests send a report, then look at the request that
 * server received. The message text is tested apart, as a pure function of error and stack. The
 * last test covers reports that fail, which must end without throwing at the caller.
 */
#include "core/config/app_settings.h"
#include "core/services/api_exception.h"
#include "core/services/app_error_handler.h"
#include "support/fake_clock.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

// The member order matters: `handlerState` is built with `clock`, so the clock is declared before
// it and destroyed after it.
struct AppErrorHandlerTest : ::testing::Test {
    ScriptedHttpServer server;
    FakeClock clock;
    // An optional, so that a test can throw the state away and build a new one, as
    // BootstrapReadsTheVersionOnce does.
    std::optional<AppErrorHandler::State> handlerState {std::in_place, clock};

    // reportAndWait takes no address, so this setting is what leads its requests to the scripted
    // server.
    void SetUp() override { QSettings().setValue(AppSettings::kApiBaseUrlKey, server.baseUrl()); }
    void TearDown() override
    {
        // The setting and the application version both outlive the fixture, so what one test sets
        // would reach the next if it stayed.
        QSettings().remove(AppSettings::kApiBaseUrlKey);
        QCoreApplication::setApplicationVersion({});
    }

    // Sends one report and hands back what the service received.
    ScriptedHttpServer::Request send(const QString& code, const ReportedError& error,
        const QString& context, std::optional<QString> stack = std::nullopt)
    {
        // The server's list grows over a test, so the count is compared with the one before. The
        // check is an EXPECT because a fatal ASSERT works only in functions that return void.
        const qsizetype before = server.requests().size();
        runTask(AppErrorHandler::reportAndWait(code, error, context, std::move(stack)));
        EXPECT_EQ(server.requests().size(), before + 1);
        return server.requests().last();
    }
};

QStringList memberNames(const QByteArray& json)
{
    // Member order matters here, and QJsonObject would sort it away.
    QStringList names;
    // Finds a quoted lower-case name directly followed by a colon, so it needs compact JSON. A
    // value holding such text would be counted as a name too; the report tested here has none.
    static const QRegularExpression member(QStringLiteral("\"([a-z_]+)\":"));
    for (const auto& match : member.globalMatch(QString::fromUtf8(json)))
        names.append(match.captured(1));
    return names;
}

} // namespace

TEST(AppErrorHandlerMessage, ComposesErrorBodyAndStackWithTheirCuts)
{
    // The body is well over its limit of 800 characters; the stacks are exactly at their limit of
    // 2400 and one character past it.
    const QString body1000 = QString(1000, QLatin1Char('b'));
    const QString stack2400 = QString(2400, QLatin1Char('s'));
    const QString stack2401 = QString(2401, QLatin1Char('s'));
    const QString ellipsis = QString(QChar(0x2026));

    struct Case {
        const char* name;
        ReportedError error;
        std::optional<QString> stack;
        QString expected;
    };
    // The body of 1000 comes out as 800 characters and an ellipsis. A null body drops the whole "
    // | body=" part, a text body goes in without quotes and an object as compact JSON. No stack
    // adds nothing, while a stack that is present but empty still adds its line break. An
    // exception pointer is opened and treated like the exception it holds.
    const Case cases[] = {
        {"plain text, no stack", ReportedError("disk full"), std::nullopt, "disk full"},
        {"long plain text stays whole", ReportedError(QString(3000, 'x')), std::nullopt,
            QString(3000, 'x')},
        {"api exception with long body",
            ReportedError(ApiException(500, "Server Error.", QJsonValue(body1000))), std::nullopt,
            "ApiException(500): Server Error. | body=" + body1000.left(800) + ellipsis},
        {"api exception with object body",
            ReportedError(ApiException(422, "HTTP 422", QJsonObject {{"errors", QJsonArray {1}}})),
            std::nullopt, R"(ApiException(422): HTTP 422 | body={"errors":[1]})"},
        {"api exception without body", ReportedError(ApiException(404, "Gone", QJsonValue())),
            std::nullopt, "ApiException(404): Gone"},
        {"stack of 2400 kept whole", ReportedError("e"), stack2400, "e\n" + stack2400},
        {"stack of 2401 cut", ReportedError("e"), stack2401, "e\n" + stack2400 + ellipsis},
        {"empty stack still adds its line", ReportedError("e"), QString(), "e\n"},
        {"other exception by its text",
            ReportedError(
                TransportException(TransportException::Kind::network, "Connection refused")),
            std::nullopt, "Connection refused"},
        {"exception pointer to an api exception",
            ReportedError(std::make_exception_ptr(ApiException(503, "down", QJsonValue("x")))),
            QString("at main"), "ApiException(503): down | body=x\nat main"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppErrorHandler::composeMessage(c.error, c.stack), c.expected) << c.name;
}

TEST_F(AppErrorHandlerTest, PostsTheReportInItsOrderWithoutEmptyContext)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
    // The application has a version by now, but bootstrap has not run, so the report still says
    // "unknown". An empty context leaves its member out instead of sending "".
    const auto before = send("auth-001", ReportedError("boom"), "");
    const QJsonObject beforeJson = QJsonDocument::fromJson(before.body).object();
    EXPECT_EQ(beforeJson.value("app_version"), "unknown");
    EXPECT_FALSE(beforeJson.contains("context"));

    AppErrorHandler::bootstrap();
    const auto r
        = send("update-004", ReportedError("update available: 2.0"), "displayVersion=null");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/v1/client-errors");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_FALSE(r.hasHeader("Authorization"));
    EXPECT_EQ(memberNames(r.body),
        QStringList({"error_code", "message", "platform", "app_version", "client_ts", "context"}));
    const QJsonObject json = QJsonDocument::fromJson(r.body).object();
    EXPECT_EQ(json.value("error_code"), "update-004");
    EXPECT_EQ(json.value("message"), "update available: 2.0");
    EXPECT_EQ(json.value("platform"), "linux");
    EXPECT_EQ(json.value("app_version"), "1.4.0+"); // no build number: the "+" stays
    EXPECT_EQ(json.value("context"), "displayVersion=null");
    // UTC with exactly three digits of milliseconds, which the trailing Z marks.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")
                    .match(json.value("client_ts").toString())
                    .hasMatch())
        << json.value("client_ts").toString().toStdString();
}

TEST_F(AppErrorHandlerTest, BootstrapReadsTheVersionOnce)
{
    // This version already has its build number, so it is kept as it is, unlike "1.4.0", which
    // becomes "1.4.0+".
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.1+17"));
    AppErrorHandler::bootstrap();
    EXPECT_EQ(AppErrorHandler::appVersion(), "2.0.1+17");
    QCoreApplication::setApplicationVersion(QStringLiteral("9.9.9"));
    AppErrorHandler::bootstrap();
    EXPECT_EQ(AppErrorHandler::appVersion(), "2.0.1+17");

    // A new state has no version yet, so the next bootstrap reads it again. An empty one gives
    // "unknown", not a lone "+".
    handlerState.reset();
    handlerState.emplace(clock);
    QCoreApplication::setApplicationVersion({});
    AppErrorHandler::bootstrap(); // the platform knows no version
    EXPECT_EQ(AppErrorHandler::appVersion(), "unknown");
}

TEST_F(AppErrorHandlerTest, SendsTheTokenOnlyWhenSetAndNeverInsideTheReport)
{
    const QString token = QStringLiteral("3f9aLq0cT7mZs1Kw8VdP");
    AppErrorHandler::setToken(token);
    // The token is put into both the error and the context, and the whole body is searched, so a
    // leak through either text fails the test.
    auto r = send("auth-002", ReportedError(QStringLiteral("refused Bearer ") + token),
        QStringLiteral("while sending ") + token);
    EXPECT_EQ(r.header("Authorization"), "Bearer " + token.toUtf8());
    EXPECT_FALSE(r.body.contains(token.toUtf8())) << r.body.toStdString();

    // An empty token counts as none, like nullopt below: the header is left out, not sent as
    // "Bearer " with nothing after it.
    AppErrorHandler::setToken(QString());
    r = send("auth-002", ReportedError("x"), "");
    EXPECT_FALSE(r.hasHeader("Authorization"));

    AppErrorHandler::setToken(std::nullopt);
    r = send("auth-002", ReportedError("x"), "");
    EXPECT_FALSE(r.hasHeader("Authorization"));
}

TEST_F(AppErrorHandlerTest, AnUnansweredOrRefusedReportCompletesQuietly)
{
    struct Case {
        const char* name;
        ScriptedHttpServer::Answer answer;
        // Whether the report ends only once the fake clock reaches its timeout.
        bool stalls;
    };
    const Case cases[] = {
        {"stalled service", ScriptedHttpServer::stall(), true},
        {"connection reset", ScriptedHttpServer::reset(), false},
        {"server error", ScriptedHttpServer::reply(500, "<html>oops</html>", "text/html"), false},
    };
    for (const Case& c : cases) {
        server.answerAlways(c.answer);
        // Started without waiting for its end: the clock moves only when the test moves it, so a
        // stalled report has to be in flight while the test advances the time.
        StartedTask<> reporting(AppErrorHandler::reportAndWait("ws-001", ReportedError("e"), "c"));
        if (c.stalls) {
            // Requests of earlier cases stay in the server's list. This works because the stalled
            // case comes first; placed later, it would need a count taken beforehand.
            ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty(); }));
            // One millisecond short of the timeout the report must still be waiting. The events
            // are processed so that a timeout firing too early would show.
            clock.advance(AppErrorHandler::kTimeoutMs - 1);
            QCoreApplication::processEvents();
            EXPECT_FALSE(reporting.done());
            clock.advance(1);
        }
        // result() rethrows what the task threw, so an error that escaped the report would surface
        // here.
        EXPECT_NO_THROW(reporting.result()) << c.name;
    }

    // First an address where normally nothing listens, then text that is no address: the report
    // must complete quietly without any service to reach. TearDown removes the setting again.
    QSettings().setValue(AppSettings::kApiBaseUrlKey, "http://127.0.0.1:1");
    EXPECT_NO_THROW(runTask(AppErrorHandler::reportAndWait("ws-001", ReportedError("e"), "c")));
    QSettings().setValue(AppSettings::kApiBaseUrlKey, "not a url at all");
    EXPECT_NO_THROW(runTask(AppErrorHandler::reportAndWait("ws-001", ReportedError("e"), "c")));
}
