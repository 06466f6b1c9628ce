/*
 * Answers the channel's "begin" and "end" and keeps one logind idle lock as an open file
 * descriptor. A call reaches handle(), which awaits begin() or runs end(); begin() asks logind
 * through takeInhibitor() and is suspended until the bus replies. Other calls can run during that
 * wait, so m_wanted holds the latest wish and m_starting marks a request on its way. A failed
 * request is logged and still answered with null.
 */
#include "power_activity_plugin.h"

#include "platform/channels/channel_errors.h"
#include "platform/channels/method_channel.h"

#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

namespace {

QString powerLogLine(const QString& text)
{
    return QString::fromLatin1(PowerActivityPlugin::logPrefix) + text;
}

} // namespace

void PowerActivityPlugin::registerWith(ChannelMessenger& messenger)
{
    registerWith(messenger, &QDBusConnection::systemBus);
}

std::shared_ptr<PowerActivityPlugin> PowerActivityPlugin::registerWith(
    ChannelMessenger& messenger, BusLookup systemBus)
{
    const MethodChannel channel(QString::fromLatin1(channelName), messenger, ChannelSide::host);
    auto plugin = std::make_shared<PowerActivityPlugin>(std::move(systemBus));
    // The handler's copy of the shared pointer keeps the plug-in alive as long as the handler
    // exists, so a caller may drop the pointer returned below.
    channel.setMethodCallHandler(
        [plugin](MethodCall call) { return plugin->handle(std::move(call)); });
    return plugin;
}

PowerActivityPlugin::PowerActivityPlugin(BusLookup systemBus)
    : m_systemBus(std::move(systemBus))
{ }

QCoro::Task<QVariant> PowerActivityPlugin::handle(MethodCall call)
{
    // Arguments are ignored; both methods always answer null.
    if (call.method == u"begin") {
        co_await begin();
        co_return QVariant {};
    }
    if (call.method == u"end") {
        end();
        co_return QVariant {};
    }
    throw MethodNotImplemented {};
}

QCoro::Task<> PowerActivityPlugin::begin()
{
    m_wanted = true;
    // In the second case this call returns before any lock exists, but the wish set above still
    // counts: "begin", "end", "begin" during one wait ends with the lock held by the first
    // request.
    if (m_inhibitor.isValid() || m_starting)
        co_return;

    m_starting = true;
    QDBusUnixFileDescriptor inhibitor = co_await takeInhibitor();
    m_starting = false;
    // An "end" that came while logind was asked wins: the new lock is let go at once.
    if (m_wanted && inhibitor.isValid())
        m_inhibitor = std::move(inhibitor);
    else
        m_wanted = false;
}

void PowerActivityPlugin::end()
{
    m_wanted = false;
    m_inhibitor = QDBusUnixFileDescriptor();
}

QCoro::Task<QDBusUnixFileDescriptor> PowerActivityPlugin::takeInhibitor()
{
    const QDBusConnection bus = m_systemBus();
    if (!bus.isConnected()) {
        qInfo().noquote() << powerLogLine(
            QStringLiteral("no system bus, so the computer may suspend when idle during a "
                           "service: set it never to suspend while presenting"));
        co_return QDBusUnixFileDescriptor();
    }

    QDBusMessage request = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("Inhibit"));
    // "idle" holds off the idle action (suspend) without keeping the screen on or refusing a
    // suspend the user asks for.
    request << QStringLiteral("idle") << QStringLiteral("Orlinde") << QString::fromLatin1(reason)
            << QStringLiteral("block");
    // The watcher lives in the coroutine's frame, so it outlasts the wait and still holds the
    // reply when it is read below.
    QDBusPendingCallWatcher watcher(bus.asyncCall(request));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);

    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = watcher;
    if (reply.isError()) {
        qInfo().noquote() << powerLogLine(
            QStringLiteral("logind refused the idle inhibitor: %1").arg(reply.error().message()));
        co_return QDBusUnixFileDescriptor();
    }
    co_return reply.value();
}
