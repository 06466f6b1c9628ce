#include "core/services/follow_wakelock_provider.h"
#include "core/services/reveal_in_folder.h"
#include "core/services/wakelock_manager.h"
#include "fake_bus_services.h"
#include "platform/state/provider_container.h"
#include "private_bus.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QDBusConnection noBus()
{
    return QDBusConnection(QStringLiteral("orlinde-test-no-session-bus"));
}

// A private session bus with a fake screen saver and a fake file manager on it.
class SessionBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!bus.isRunning())
            GTEST_SKIP() << "dbus-daemon is not installed";
        service = bus.connect(uniqueConnectionName("desktop"));
        client = bus.connect(uniqueConnectionName("client"));
    }

    void offerScreenSaver()
    {
        ASSERT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));
        ASSERT_TRUE(service.registerObject(
            "/org/freedesktop/ScreenSaver", &screenSaver, QDBusConnection::ExportAllSlots));
    }

    WakelockManager::BusLookup clientBus()
    {
        return [this] { return client; };
    }

    PrivateBus bus;
    FakeScreenSaver screenSaver;
    FakeFileManager fileManager;
    QDBusConnection service {QString()};
    QDBusConnection client {QString()};
};

TEST_F(SessionBus, HoldsTheLockWhileAnyHolderRemains)
{
    offerScreenSaver();
    WakelockManager manager(clientBus());
    runTask(manager.acquire());
    runTask(manager.acquire());
    runTask(manager.release());
    EXPECT_TRUE(manager.isHeld());
    EXPECT_EQ(screenSaver.calls, QStringList {"Inhibit Orlinde Showing live content -> 7"});

    runTask(manager.release());
    EXPECT_FALSE(manager.isHeld());
    runTask(manager.release());
    EXPECT_EQ(manager.count(), 0);
    EXPECT_EQ(screenSaver.calls,
        (QStringList {"Inhibit Orlinde Showing live content -> 7", "UnInhibit 7"}));
    EXPECT_TRUE(screenSaver.held.isEmpty());
}

TEST_F(SessionBus, AnAcquireAtOnceFollowedByAReleaseSwitchesOnThenOff)
{
    offerScreenSaver();
    WakelockManager manager(clientBus());
    auto on = manager.acquire();
    auto off = manager.release();
    EXPECT_EQ(manager.count(), 0);
    runTask(std::move(on));
    runTask(std::move(off));
    EXPECT_EQ(screenSaver.calls,
        (QStringList {"Inhibit Orlinde Showing live content -> 7", "UnInhibit 7"}));
    EXPECT_FALSE(manager.isHeld());
}

TEST_F(SessionBus, ABusWithoutAScreenSaverIsANoOp)
{
    WakelockManager manager(clientBus());
    EXPECT_NO_THROW(runTask(manager.acquire()));
    EXPECT_FALSE(manager.isHeld());
    EXPECT_NO_THROW(runTask(manager.release()));
}

TEST(WakelockManager, WithoutASessionBusOnlyCounts)
{
    WakelockManager manager(&noBus);
    runTask(manager.acquire());
    EXPECT_EQ(manager.count(), 1);
    EXPECT_FALSE(manager.isHeld());
    runTask(manager.release());
    EXPECT_EQ(manager.count(), 0);
}

TEST_F(SessionBus, TheFollowPageHoldsTheLockWhileItsHolderLives)
{
    offerScreenSaver();
    WakelockManager manager(clientBus());
    ProviderContainer container;
    container.overrideWith(wakelockManagerProvider, [&manager](Ref&) { return &manager; });

    container.read(followWakelockProvider);
    EXPECT_TRUE(waitForBus([&] { return manager.isHeld(); }));
    container.invalidate(followWakelockProvider);
    EXPECT_TRUE(waitForBus([&] { return !manager.isHeld(); }));

    // A transcription still holding the lock keeps it on after the page goes.
    runTask(manager.acquire());
    container.read(followWakelockProvider);
    container.invalidate(followWakelockProvider);
    EXPECT_TRUE(waitForBus([&] { return manager.count() == 1; }));
    EXPECT_TRUE(manager.isHeld());
    runTask(manager.release());
}

TEST_F(SessionBus, RevealsTheFileInTheFileManager)
{
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    ASSERT_TRUE(service.registerObject(
        "/org/freedesktop/FileManager1", &fileManager, QDBusConnection::ExportAllSlots));

    runTask(revealInFolder("/home/ana/Study notes/week 1 #2.docx", clientBus()));
    ASSERT_EQ(fileManager.shown.size(), 1);
    EXPECT_EQ(fileManager.shown.first(),
        QStringList {"file:///home/ana/Study%20notes/week%201%20%232.docx"});
}

TEST_F(SessionBus, OpensTheFolderWhenNoFileManagerAnswers)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    runTask(revealInFolder("/home/ana/Study notes/week 1.docx", clientBus()));
    runTask(revealInFolder("/home/ana/other.docx", &noBus));
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(recorder.opened, (QStringList {"file:///home/ana/Study notes", "file:///home/ana"}));
}

} // namespace
