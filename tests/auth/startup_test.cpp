/*
 * Checks how startup turns uncaught errors into queued telemetry records, and how it bounds the
 * text scale. An error passes from a hook or a direct call through the global container to its
 * event logger, whose queue the tests read back as JSON. The global container pointer and the
 * uncaught error hook are shared by the whole process, so tests set the state they need and put it
 * back.
 */
#include "core/async/async.h"
#include "core/config/app_startup.h"
#include "core/services/api_client_provider.h"
#include "core/services/client_event_logger_provider.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"
#include "platform/time/clock.h"
#include "support/scripted_http_server.h"

#include <QJsonArray>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QJsonObject metadataOf(
    const QString& source, const QString& error, const std::optional<QString>& stack)
{
    // QJsonObject sorts its keys, so callers can check which keys exist but not the order they
    // were written in.
    return OrderedJson::object(AppStartup::uncaughtErrorMetadata(source, error, stack))
        .toJsonValue()
        .toObject();
}

// Joins without a trailing newline, so lines(20) equals the first twenty lines of lines(25)
// exactly.
QString lines(int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out.append(QStringLiteral("#%1 frame").arg(i));
    return out.join(QLatin1Char('\n'));
}

// The application's container for one test, with a telemetry queue that never uploads.
class GlobalContainer {
public:
    GlobalContainer()
    {
        server.answerAlways(ScriptedHttpServer::stall());
        // The override must be in place before the first records() call or logged error, so that
        // the logger is built on the scripted server.
        container.overrideWith(apiClientProvider,
            [this](Ref&) { return std::make_unique<ApiClient>(server.baseUrl()); });
        ProviderContainer::setGlobal(&container);
    }
    // The destructor body runs before the members are destroyed, so the global pointer never
    // refers to a dead container.
    ~GlobalContainer() { ProviderContainer::setGlobal(nullptr); }

    QList<QJsonObject> records()
    {
        QList<QJsonObject> out;
        for (const OrderedJson& record : container.read(clientEventLoggerProvider).queuedRecords())
            out.append(record.toJsonValue().toObject());
        return out;
    }

    ScriptedHttpServer server;
    // Declared after the server so that it is destroyed first, while the server its client talks
    // to still exists.
    ProviderContainer container;
};

} // namespace

TEST(Startup, TheUncaughtErrorRecordCutsTheErrorAndTheStack)
{
    struct Case {
        const char* name;
        QString error;
        std::optional<QString> stack;
        qsizetype errorLength;
        QString stackText;
    };
    // An absent stack and a null string both give empty text, and the key check below shows that
    // "stack" is still present.
    const Case cases[] = {
        {"500 characters", QString(500, 'e'), std::nullopt, 500, ""},
        {"501 characters", QString(501, 'e'), lines(3), 500, lines(3)},
        {"25 stack lines", "boom", lines(25), 4, lines(20)},
        {"20 stack lines", "boom", lines(20), 4, lines(20)},
        {"empty stack", "boom", QString(), 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject metadata = metadataOf("src", c.error, c.stack);
        EXPECT_EQ(metadata.keys(), (QStringList {"error", "source", "stack"}));
        EXPECT_EQ(metadata.value("source").toString(), QStringLiteral("src"));
        EXPECT_EQ(metadata.value("error").toString().size(), c.errorLength);
        EXPECT_EQ(metadata.value("stack").toString(), c.stackText);
    }
    // A character of two UTF-16 units is never cut in half.
    const QString emoji = QString(499, 'e') + QString::fromUtf8("\xF0\x9F\x98\x80");
    // The emoji takes units 500 and 501, so a cut at 500 would leave half a pair. The whole
    // character goes, leaving 499 units.
    EXPECT_EQ(metadataOf("src", emoji, std::nullopt).value("error").toString(), QString(499, 'e'));
}

TEST(Startup, NothingIsQueuedBeforeTheContainerExists)
{
    ProviderContainer::setGlobal(nullptr);
    AppStartup::safeLogUncaught("src", "boom", std::nullopt); // fails nothing

    // Dropped, not held back: the container made afterwards queues only what comes later.
    GlobalContainer app;
    EXPECT_TRUE(app.records().isEmpty());
    AppStartup::safeLogUncaught("src", "after", std::nullopt);
    const QList<QJsonObject> records = app.records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value("metadata").toObject().value("error").toString(), "after");
}

TEST(Startup, EachHookQueuesOneRecordWithItsOwnSource)
{
    GlobalContainer app;
    AppStartup::installZoneHook();
    AppStartup::installFrameworkHook();
    AppStartup::installDispatcherHook();

    // An error in a task nobody awaits, after it waited once: the program keeps running.
    launch([]() -> QCoro::Task<void> {
        // Suspending here moves the throw past the return of launch(), where no caller can catch
        // it. The lambda captures nothing because its temporary closure may be gone on resumption.
        co_await systemClock().delay(std::chrono::milliseconds(0));
        throw std::runtime_error("late failure");
    }());
    // Runs the event loop until the late failure is queued, which fixes it as records[0] before
    // the two direct reports.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.records().size() == 1; }, 5000));
    AppStartup::reportFrameworkError("paint failed", QStringLiteral("#1 paintEvent"));
    EXPECT_TRUE(AppStartup::reportDispatcherError("channel call failed"));

    const QList<QJsonObject> records = app.records();
    ASSERT_EQ(records.size(), 3);
    QStringList sources;
    for (const QJsonObject& record : records) {
        EXPECT_EQ(record.value("category").toString(), QStringLiteral("client_error"));
        EXPECT_EQ(record.value("name").toString(), QStringLiteral("uncaught_exception"));
        EXPECT_EQ(record.value("status").toString(), QStringLiteral("error"));
        sources.append(record.value("metadata").toObject().value("source").toString());
    }
    EXPECT_EQ(sources, (QStringList {"async-zone", "ui-framework", "platform-dispatcher"}));
    EXPECT_EQ(records[0].value("metadata").toObject().value("error").toString(),
        QStringLiteral("late failure"));
    EXPECT_EQ(records[1].value("metadata").toObject().value("stack").toString(),
        QStringLiteral("#1 paintEvent"));
    // Clears the process-wide hook so that it does not carry over into later tests.
    setUncaughtErrorHook({});
}

TEST(Startup, TheTextScaleIsClampedTo1To1Point3)
{
    // NaN fails every ordered comparison, so plain bounds checks would let it through; the
    // expected result is the lower bound.
    const std::pair<double, double> cases[]
        = {{0.8, 1.0}, {1.5, 1.3}, {1.15, 1.15}, {1.0, 1.0}, {std::nan(""), 1.0}};
    for (const auto& [system, expected] : cases)
        EXPECT_DOUBLE_EQ(AppStartup::clampTextScale(system), expected) << system;
    // The system value depends on the machine, so only its sign is checked.
    EXPECT_GT(AppStartup::systemTextScale(), 0.0);
}
