#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

// A D-Bus daemon of the test's own, so that services can be faked without touching the
// machine's buses. Skip the test when isRunning() is false (no dbus-daemon installed).
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();

    bool isRunning() const { return !m_address.isEmpty(); }
    // A new connection to the bus under `name` (one per role: a fake service, the client).
    QDBusConnection connect(const QString& name) const;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    mutable QStringList m_connections;
};

// A connection name that no other connection of the test program has taken: Qt keeps named
// connections for the whole process, so each bus of each test needs names of its own.
QString uniqueConnectionName(const char* role);

// Replies come from the bus daemon, another process: spins the event loop until `done` holds
// (the time-out only guards against a hang).
template<class F> bool waitForBus(F done)
{
    return QTest::qWaitFor(done, 10000);
}
