#include "core/config/app_startup.h"
#include "core/services/api_client_provider.h"
#include "core/services/client_event_logger_provider.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/state/provider_container.h"
#include "runner/orlinde_application.h"
#include "support/scripted_http_server.h"

#include <QJsonArray>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// The application's container with a telemetry queue that never uploads, and the hook that
// feeds it from the event dispatch.
class UncaughtErrorTest : public ::testing::Test {
protected:
    UncaughtErrorTest()
    {
        server.answerAlways(ScriptedHttpServer::stall());
        container.overrideWith(apiClientProvider,
            [this](Ref&) { return std::make_unique<ApiClient>(server.baseUrl()); });
        ProviderContainer::setGlobal(&container);
        AppStartup::installFrameworkHook();
    }
    ~UncaughtErrorTest() override
    {
        UncaughtErrors::setHandler({});
        ProviderContainer::setGlobal(nullptr);
    }

    QList<QJsonObject> metadata()
    {
        QList<QJsonObject> out;
        for (const OrderedJson& record : container.read(clientEventLoggerProvider).queuedRecords())
            out.append(record.toJsonValue().toObject().value("metadata").toObject());
        return out;
    }

    ScriptedHttpServer server;
    ProviderContainer container;
};

} // namespace

TEST_F(UncaughtErrorTest, AnErrorThrownFromASlotIsReportedOnceAndTheProgramGoesOn)
{
    ASSERT_NE(qobject_cast<OrlindeApplication*>(qApp), nullptr);
    QPushButton failing("fails");
    QObject::connect(
        &failing, &QPushButton::clicked, [] { throw std::runtime_error("slot failed"); });
    int clicks = 0;
    QPushButton working("works");
    QObject::connect(&working, &QPushButton::clicked, [&] { ++clicks; });
    failing.show();
    working.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&failing));

    QTest::mouseClick(&failing, Qt::LeftButton);

    QList<QJsonObject> records = metadata();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value("source").toString(), "ui-framework");
    EXPECT_EQ(records[0].value("error").toString(), "slot failed");
    const QString stack = records[0].value("stack").toString();
    // The stack of the dispatch: from the catch up to whoever sent the event (here the test).
    EXPECT_TRUE(stack.startsWith("#0 ")) << stack.toStdString();
    EXPECT_TRUE(stack.contains("AnErrorThrownFromASlotIsReportedOnceAndTheProgramGoesOn"))
        << stack.toStdString();
    EXPECT_LE(stack.count(u'\n'), AppStartup::kStackLineLimit - 1);

    // The loop and the widgets keep working, the failing one included.
    QTest::mouseClick(&working, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    bool timerRan = false;
    QTimer::singleShot(0, [] { throw 42; });
    QTimer::singleShot(0, [&] { timerRan = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return timerRan; }, 5000));
    QTest::mouseClick(&failing, Qt::LeftButton);

    records = metadata();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[1].value("error").toString(), "unknown error");
    EXPECT_TRUE(records[1].value("stack").toString().contains("QCoreApplication::notifyInternal2"));
    EXPECT_EQ(records[2].value("error").toString(), "slot failed");
}
