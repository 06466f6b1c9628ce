#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <optional>
#include <stdexcept>

// The screen wake lock: the screen stays on while at least one holder needs it (a running
// transcription, the follow display page). Only the steps from 0 to 1 and from 1 to 0 reach
// the desktop, through org.freedesktop.ScreenSaver's Inhibit and UnInhibit on the session
// bus; the count changes first, and the desktop sees "on" and "off" in the order they were
// asked for. Without a session bus, or without a screen saver service on it, the lock is a
// no-op with a log line; any other failure reaches the caller with the count already changed.
class WakelockManager : public QObject {
    Q_OBJECT

public:
    using BusLookup = std::function<QDBusConnection()>;

    explicit WakelockManager(
        BusLookup sessionBus = &QDBusConnection::sessionBus, QObject* parent = nullptr);

    // The process-wide switch.
    static WakelockManager& instance();

    QCoro::Task<> acquire();
    QCoro::Task<> release();

    int count() const { return m_count; }
    // Whether the desktop holds an inhibition for us right now.
    bool isHeld() const { return m_cookie.has_value(); }

signals:
    // One switch of the desktop's lock has finished; the next may start.
    void switchFinished();

private:
    QCoro::Task<> switchLock(bool on);

    BusLookup m_sessionBus;
    int m_count = 0;
    std::optional<uint> m_cookie;
    bool m_switching = false;
};

// The desktop refused or failed a screen wake lock call.
class WakelockException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
