/*
 * Counts the holders of the screen wake lock and turns the first acquire and the last release into
 * D-Bus calls. Both go through switchLock, which lets one switch run at a time: m_switching marks
 * the running one and switchFinished wakes those waiting. The cookie that Inhibit returns stays in
 * m_cookie, because UnInhibit must hand it back.
 */
#include "wakelock_manager.h"

#include <QCoroSignal>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QPointer>
#include <QScopeGuard>

namespace {

constexpr auto logPrefix = "[wakelock] ";

QDBusMessage screenSaverCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), method);
}

// A desktop without a screen saver service cannot keep the screen on; that is no error.
bool isMissingService(const QDBusError& error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
        return true;
    default:
        return false;
    }
}

// The connection and the request are held in the coroutine's frame, as is the watcher, until the
// reply is in. A D-Bus error comes back as a reply of type ErrorMessage, for the caller to sort
// out.
QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage request)
{
    QDBusPendingCallWatcher watcher(bus.asyncCall(request));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

} // namespace

WakelockManager::WakelockManager(BusLookup sessionBus, QObject* parent)
    : QObject(parent)
    , m_sessionBus(std::move(sessionBus))
{ }

WakelockManager& WakelockManager::instance()
{
    static WakelockManager processWide;
    return processWide;
}

QCoro::Task<> WakelockManager::acquire()
{
    // The count changes before any wait, so overlapping callers see it at once. Two acquires and
    // two releases take it through 1, 2, 1, 0 and start two switches, at the first and the last
    // step.
    if (++m_count != 1)
        co_return;
    auto switching = switchLock(true);
    co_await std::move(switching);
}

QCoro::Task<> WakelockManager::release()
{
    // A release without a matching acquire is ignored, so the count does not go below 0.
    if (m_count == 0)
        co_return;
    if (--m_count != 0)
        co_return;
    auto switching = switchLock(false);
    co_await std::move(switching);
}

QCoro::Task<> WakelockManager::switchLock(bool on)
{
    // One desktop call at a time: "off" needs the cookie that the "on" before it brings.
    QPointer<WakelockManager> self(this);
    // A loop rather than a single test: one signal can wake several waiters, and the first to run
    // sets m_switching again, so the others must go back to waiting. The manager may also be
    // destroyed during a wait, hence the test of self.
    while (self && self->m_switching)
        co_await qCoro(self.data(), &WakelockManager::switchFinished);
    if (!self)
        co_return;
    m_switching = true;
    // Runs on early returns and exceptions too; otherwise later switches would wait for ever. The
    // flag drops before the signal because woken waiters test it again.
    const auto finished = qScopeGuard([self] {
        if (self) {
            self->m_switching = false;
            emit self->switchFinished();
        }
    });

    // Without a cookie the "on" before this brought no inhibition, so there is nothing to undo.
    if (!on && !m_cookie)
        co_return;
    const QDBusConnection bus = m_sessionBus();
    if (!bus.isConnected()) {
        qInfo().noquote() << QString::fromLatin1(logPrefix)
                + QStringLiteral("no session bus, so the screen may go dark during a service: turn "
                                 "off the screen saver and display power saving, or run inside a "
                                 "desktop session");
        co_return;
    }

    QDBusMessage request
        = screenSaverCall(on ? QStringLiteral("Inhibit") : QStringLiteral("UnInhibit"));
    if (on)
        request << QStringLiteral("Orlinde") << QStringLiteral("Showing live content");
    else
        request << *m_cookie;
    const QDBusMessage reply = co_await callAsync(bus, request);
    if (!self)
        co_return;

    // Dropped before the reply is examined: even after a failed UnInhibit isHeld() is false and
    // the old cookie is not sent again.
    if (!on)
        m_cookie.reset();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(reply);
        if (isMissingService(error)) {
            qInfo().noquote() << QString::fromLatin1(logPrefix)
                    + QStringLiteral("no screen saver service answers, so the screen may go dark "
                                     "during a service: turn off the screen saver and display "
                                     "power saving in the system settings");
            co_return;
        }
        throw WakelockException(
            QStringLiteral("Screen wake lock %1 failed: %2")
                .arg(on ? QStringLiteral("on") : QStringLiteral("off"), error.message())
                .toStdString());
    }
    if (on) {
        const QList<QVariant> values = reply.arguments();
        // Without a cookie the inhibition could not be undone later, so such a reply counts as a
        // failure.
        if (values.isEmpty() || !values.first().canConvert<uint>())
            throw WakelockException("Screen wake lock on failed: the desktop gave no cookie");
        m_cookie = values.first().toUInt();
    }
}
