#include "platform/credentials/in_memory_secure_store.h"
#include "platform/credentials/keychain_secure_store.h"
#include "support/fake_clock.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

namespace {

// Takes the session bus (and the display it could be started from) away for one test.
class NoSessionBus {
public:
    NoSessionBus()
        : m_bus(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
        , m_display(qgetenv("DISPLAY"))
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlinde-test-bus");
        qunsetenv("DISPLAY");
    }
    ~NoSessionBus()
    {
        restore("DBUS_SESSION_BUS_ADDRESS", m_bus);
        restore("DISPLAY", m_display);
    }

private:
    static void restore(const char* name, const QByteArray& value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray m_bus;
    QByteArray m_display;
};

} // namespace

TEST(KeychainSecureStore, WithoutAKeyringTheItemLivesInMemoryOnly)
{
    NoSessionBus noBus;
    KeychainSecureStore store(QStringLiteral("orlinde-tests"));
    runTask(store.write(QStringLiteral("orlinde_auth_token"), QStringLiteral("secret")));
    EXPECT_TRUE(store.isMemoryOnly());
    EXPECT_EQ(runTask(store.read(QStringLiteral("orlinde_auth_token"))), QStringLiteral("secret"));
    runTask(store.remove(QStringLiteral("orlinde_auth_token")));
    EXPECT_EQ(runTask(store.read(QStringLiteral("orlinde_auth_token"))), std::nullopt);

    // A new store (the next run of the program) has nothing: the item was never on disk.
    KeychainSecureStore nextRun(QStringLiteral("orlinde-tests"));
    runTask(store.write(QStringLiteral("orlinde_auth_token"), QStringLiteral("secret")));
    EXPECT_THROW(runTask(nextRun.read(QStringLiteral("orlinde_auth_token"))), SecureStoreException);
}

TEST(InMemorySecureStore, AnswersLateOrFailsWhenTold)
{
    FakeClock clock;
    auto store = std::make_unique<InMemorySecureStore>(clock);
    runTask(store->write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(store->peek(QStringLiteral("k")), QStringLiteral("v"));
    store->setFailure(QStringLiteral("locked"));
    EXPECT_THROW(runTask(store->read(QStringLiteral("k"))), SecureStoreException);
    store->setFailure({});

    // A read still waiting when the store goes away finishes without touching it.
    store->setDelay(std::chrono::milliseconds(20));
    StartedTask<std::optional<QString>> pending(store->read(QStringLiteral("k")));
    store.reset();
    clock.advance(19);
    EXPECT_FALSE(pending.done());
    clock.advance(1);
    EXPECT_EQ(pending.result(), QStringLiteral("v"));
}
