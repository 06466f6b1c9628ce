/*
 * Runs a Pusher-protocol connection over a QWebSocket and hands its channel events to
 * RealtimeChannel streams. A subscribe marks the channel as wanted and opens the socket; the
 * handshake frame in onMessage gives the socket id, starts the heartbeat, releases connect() waits
 * and requests a signature per wanted channel, and the server's confirmation releases
 * whenSubscribed waits through notify(). When a socket ends, its id and confirmations go, but the
 * wanted set and unfinished waits stay for the next connection. Waits are coroutines parked on
 * shared state that can outlive the client. Resumed code may call back into the client, so waiter
 * lists are copied or moved first.
 */
#include "reverb_client.h"

#include "core/async/async.h"
#include "core/json/ordered_json.h"
#include "core/services/app_error_handler.h"
#include "core/services/realtime/realtime_errors.h"
#include "platform/net/pusher_data.h"

#include <QDebug>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QWebSocket>
#include <cmath>
#include <coroutine>
#include <stdexcept>

namespace {

// An already finished task, so connect() and whenSubscribed() can stay plain functions: their
// checks run, and connect() throws, at the call itself rather than at the await.
QCoro::Task<void> completed()
{
    co_return;
}

void realtimeLogLine(const QString& line)
{
    qInfo().noquote() << line;
}

} // namespace

// ---- RealtimeChannel ----

void RealtimeChannel::deliver(const RealtimeEvent& event)
{
    // The stream is the context object, so queued events are dropped if it is destroyed first.
    // end() uses the same queue, which puts ended() behind every event delivered before it.
    QMetaObject::invokeMethod(
        this, [this, event] { emit received(event); }, Qt::QueuedConnection);
}

void RealtimeChannel::end()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit ended();
            // Streams have no parent and outlive the client's close(); this is where they are
            // freed, once the ended() handlers have run.
            deleteLater();
        },
        Qt::QueuedConnection);
}

// ---- waits ----

// The handshake of the current (or next) connection, awaited by connect().
struct ReverbClient::Completion {
    bool done = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    // A null failure means success. The first call decides the outcome and later ones do nothing.
    void finish(std::exception_ptr failure = nullptr)
    {
        if (done)
            return;
        done = true;
        error = std::move(failure);
        // Moved to a local because a resumed coroutine may drop the last reference to this
        // Completion while the loop is still running.
        const auto resumed = std::move(waiters);
        for (const std::coroutine_handle<> waiter : resumed)
            waiter.resume();
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<Completion> completion)
            : m_completion(std::move(completion))
        { }
        bool await_ready() const noexcept { return m_completion->done; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            m_completion->waiters.push_back(waiter);
        }
        void await_resume() const
        {
            if (m_completion->error)
                std::rethrow_exception(m_completion->error);
        }

    private:
        // Shared ownership keeps the result alive for the suspended coroutine after the client has
        // let go of its own pointer.
        std::shared_ptr<Completion> m_completion;
    };

    static QCoro::Task<void> wait(std::shared_ptr<Completion> completion)
    {
        co_await Awaiter(std::move(completion));
    }
};

// One whenSubscribed call. Its time-out timer lives here, not in the client, so the wait ends
// on time even when the client is closed or gone meanwhile.
struct ReverbClient::SubscriptionWaiter {
    QString channel;
    bool done = false;
    std::exception_ptr error;
    std::coroutine_handle<> handle;
    std::unique_ptr<ClockTimer> timer;

    // Called by the time-out or by notify(), whichever comes first; stopping the timer and the
    // done flag shut out the other.
    void finish(std::exception_ptr failure = nullptr)
    {
        if (done)
            return;
        done = true;
        error = std::move(failure);
        timer->stop();
        // The handle is cleared before resuming, so the same coroutine cannot be resumed twice
        // from here.
        if (handle)
            std::exchange(handle, {}).resume();
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<SubscriptionWaiter> waiter)
            : m_waiter(std::move(waiter))
        { }
        bool await_ready() const noexcept { return m_waiter->done; }
        void await_suspend(std::coroutine_handle<> handle) { m_waiter->handle = handle; }
        void await_resume() const
        {
            if (m_waiter->error)
                std::rethrow_exception(m_waiter->error);
        }

    private:
        std::shared_ptr<SubscriptionWaiter> m_waiter;
    };

    static QCoro::Task<void> wait(std::shared_ptr<SubscriptionWaiter> waiter)
    {
        co_await Awaiter(std::move(waiter));
    }
};

// ---- ReverbClient ----

ReverbClient::ReverbClient(ReverbConfig config, Authorizer authorizer,
    AbnormalClose onAbnormalClose, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_authorizer(std::move(authorizer))
    , m_onAbnormalClose(std::move(onAbnormalClose))
    , m_report([](const QString& code, const ReportedError& error, const QString& context) {
        AppErrorHandler::report(code, error, context);
    })
    , m_clock(clock)
{ }

ReverbClient::~ReverbClient()
{
    // Ends the streams and fails a waiting connect(), so deleting the client without closing it
    // leaves neither hanging.
    close();
}

QUrl ReverbClient::socketUrl(const ReverbConfig& config)
{
    const bool secure = config.scheme == QLatin1String("https");
    const bool defaultPort = (secure && config.port == 443)
        || (config.scheme == QLatin1String("http") && config.port == 80);
    const QString authority
        = defaultPort ? config.host : config.host + QLatin1Char(':') + QString::number(config.port);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("protocol"), QString::number(kProtocol));
    query.addQueryItem(QStringLiteral("client"), QString::fromLatin1(kClientName));
    query.addQueryItem(QStringLiteral("version"), QString::fromLatin1(kClientVersion));
    QUrl url(QString::fromLatin1(secure ? "wss" : "ws") + QStringLiteral("://") + authority
        + QStringLiteral("/app/"));
    // The key is added through setPath, which takes it as decoded text, so a "?" or "#" in it
    // stays part of the path instead of starting a query or fragment.
    url.setPath(url.path() + config.key);
    url.setQuery(query);
    return url;
}

std::chrono::milliseconds ReverbClient::reconnectDelay(int attempt)
{
    // The bounds keep the shift valid: attempt 1 gives 1 << 0 = 1 s, attempt 4 gives 8 s and
    // attempt 6 gives 32 s. Any other number, zero and negatives included, waits 30 s.
    if (attempt >= 1 && attempt <= 6)
        return std::chrono::seconds(1 << (attempt - 1));
    return std::chrono::seconds(30);
}

QCoro::Task<void> ReverbClient::connect()
{
    if (m_closed)
        throw RealtimeStateError(kClosedMessage);
    if (isConnected())
        return completed();
    if (!m_socket) {
        // An unfinished Completion is reused: a failed socket does not fail it, so earlier
        // connect() callers keep waiting through reconnects until a handshake or close().
        if (!m_pendingConnect || m_pendingConnect->done)
            m_pendingConnect = std::make_shared<Completion>();
        // Held locally because the handshake and close() both empty the member.
        auto pending = m_pendingConnect;
        openWebSocket();
        return Completion::wait(std::move(pending));
    }
    // A socket exists but its handshake has not come yet, so this call joins the wait already
    // under way.
    if (m_pendingConnect)
        return Completion::wait(m_pendingConnect);
    return completed();
}

RealtimeChannel* ReverbClient::subscribe(const QString& channel)
{
    if (m_closed)
        throw RealtimeStateError(kClosedMessage);
    // Must come before connecting: the handshake branch of onMessage sends subscriptions from
    // m_wanted, and that is how a channel asked for while offline gets subscribed.
    m_wanted.insert(channel);
    // The QPointer turns null if the stream was deleted elsewhere; a fresh stream then takes its
    // place.
    if (auto found = m_channels.find(channel); found != m_channels.end() && found->second)
        return found->second;
    auto* stream = new RealtimeChannel(channel);
    m_channels[channel] = stream;
    if (!isConnected())
        launch(connect(), QStringLiteral("ReverbClient::subscribe"));
    else
        launch(sendSubscribe(channel), QStringLiteral("ReverbClient::subscribe"));
    return stream;
}

QCoro::Task<void> ReverbClient::whenSubscribed(const QString& channel)
{
    if (m_subscribed.contains(channel))
        return completed();
    // Waiting does not subscribe the channel. The waiter survives a lost connection, so a
    // confirmation on the next one still completes it if it comes within the time-out, which
    // counts from this call.
    auto waiter = std::make_shared<SubscriptionWaiter>();
    waiter->channel = channel;
    // A raw pointer, because the waiter owns the timer and a shared one in the callback would be a
    // cycle that keeps both alive.
    waiter->timer = m_clock.createTimer(TimerMode::singleShot, [raw = waiter.get()] {
        raw->finish(std::make_exception_ptr(RealtimeTimeoutError(
            "whenSubscribed(" + raw->channel.toStdString() + ")", kSubscribeTimeout)));
    });
    waiter->timer->start(kSubscribeTimeout);
    m_waiters.push_back(waiter);
    return SubscriptionWaiter::wait(std::move(waiter));
}

void ReverbClient::emitEvent(const QString& channel, const QString& event, const QJsonObject& data)
{
    emitOrdered(channel, event, OrderedJson::fromJsonValue(data));
}

void ReverbClient::emitOrdered(
    const QString& channel, const QString& event, const OrderedJson& data)
{
    // Checked before the state, so a wrong name throws even when the event would have been dropped
    // anyway.
    if (!event.startsWith(QLatin1String(kClientEventPrefix)))
        throw std::invalid_argument(R"(Client event name must start with "client-")");
    if (m_closed || !m_subscribed.contains(channel))
        return;
    send(OrderedJson::object({{QStringLiteral("event"), event},
        {QStringLiteral("channel"), channel}, {QStringLiteral("data"), data}}));
}

void ReverbClient::close()
{
    if (m_closed)
        return;
    // Set first, so that whatever runs during the teardown already finds the client closed and
    // schedules no reconnect.
    m_closed = true;
    m_reconnectTimer.reset();
    stopHeartbeat();
    for (auto& [name, stream] : m_channels) {
        if (stream)
            stream->end();
    }
    m_channels.clear();
    m_wanted.clear();
    m_subscribed.clear();
    if (QWebSocket* socket = m_socket) {
        // Without this the close below would come back through onSocketEnded as an abnormal end.
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->close();
        socket->deleteLater();
    }
    m_socket = nullptr;
    m_socketId.clear();
    // The listeners go; a pending whenSubscribed runs into its own time-out. A connect() still
    // waiting would never see a handshake, so it hears why.
    QObject::disconnect(this, &ReverbClient::changed, nullptr, nullptr);
    m_waiters.clear();
    // Left to the end because it resumes callers' code, which then sees the client fully closed.
    if (auto pending = std::exchange(m_pendingConnect, nullptr))
        pending->finish(std::make_exception_ptr(RealtimeStateError(kClosedMessage)));
}

void ReverbClient::openWebSocket()
{
    try {
        auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        // Stored before open(), since onSocketEnded ignores signals from a socket that is not the
        // current one.
        m_socket = socket;
        QObject::connect(socket, &QWebSocket::textMessageReceived, this, &ReverbClient::onMessage);
        QObject::connect(socket, &QWebSocket::disconnected, this,
            [this, socket] { onSocketEnded(socket, QStringLiteral("onDone"), false); });
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket] {
                onSocketEnded(socket, QStringLiteral("onError: ") + socket->errorString(), true);
            });
        socket->open(socketUrl(m_config));
    } catch (...) {
        m_report(QStringLiteral("ws-001"), std::current_exception(),
            QStringLiteral("Reverb WebSocket connect"));
        if (m_socket) {
            QObject::disconnect(m_socket, nullptr, this, nullptr);
            m_socket->deleteLater();
        }
        m_socket = nullptr;
        if (!m_closed)
            scheduleReconnect();
    }
}

// Qt reports one failure as errorOccurred and then disconnected: the first of them ends this
// socket, so each end gives one callback, one report and one reconnect.
void ReverbClient::onSocketEnded(QWebSocket* socket, const QString& reason, bool error)
{
    if (socket != m_socket)
        return;
    // Must precede abort(), which can emit disconnected and enter this method again while m_socket
    // still matches. Deletion is deferred because the socket may be the sender of the running
    // signal.
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
    if (m_closed)
        return;
    // The log drops the prefix that the callback's reason keeps: "onError: Connection refused" is
    // logged as "Connection refused".
    realtimeLogLine(error
            ? QStringLiteral("Reverb WS error: ") + reason.mid(int(qstrlen("onError: ")))
            : QStringLiteral("Reverb WS closed"));
    if (m_onAbnormalClose) {
        // An exception from the callback is reported and goes no further, so the reconnect below
        // still gets scheduled.
        try {
            m_onAbnormalClose(reason);
        } catch (...) {
            m_report(QStringLiteral("ws-002"), std::current_exception(),
                QStringLiteral("onAbnormalClose callback threw"));
        }
    }
    onDisconnected();
}

void ReverbClient::onDisconnected()
{
    // Clearing the id also invalidates subscriptions still waiting for a signature, as
    // sendSubscribe compares ids afterwards.
    m_socketId.clear();
    m_socket = nullptr;
    m_subscribed.clear();
    stopHeartbeat();
    notify();
    // Tested after notify(), because a listener of changed() may have closed the client.
    if (!m_closed)
        scheduleReconnect();
}

void ReverbClient::onMessage(const QString& text)
{
    // Taken before parsing: any text frame, even an unreadable one, proves the connection alive
    // and postpones the ping.
    m_lastFrameSteadyMs = m_clock.steadyMs();
    m_receivedAnyFrame = true;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return;
    const QJsonObject frame = document.object();
    const QJsonValue eventValue = frame.value(u"event");
    const QJsonValue channelValue = frame.value(u"channel");
    const QString event = eventValue.isString() ? eventValue.toString() : QString();
    const QString channel = channelValue.isString() ? channelValue.toString() : QString();
    const QJsonObject data = pusherDataObject(frame.value(u"data"));

    if (event == QLatin1String("pusher:connection_established")) {
        m_socketId = data.value(u"socket_id").toString();
        const QJsonValue timeout = data.value(u"activity_timeout");
        if (timeout.isDouble() && std::isfinite(timeout.toDouble())) {
            // Truncated before the range check: 30.9 becomes 30 and is accepted, 29.9 becomes 29
            // and is ignored. An ignored value leaves the previous time-out in force.
            const double seconds = std::trunc(timeout.toDouble());
            // Below 30 s the server's value is ignored; a huge one is not a time-out either.
            if (seconds >= 30 && seconds <= 24.0 * 3600)
                m_activityTimeout = std::chrono::seconds(qint64(seconds));
        }
        realtimeLogLine(
            QStringLiteral("Reverb connected: socket=%1 · activity_timeout=%2s")
                .arg(m_socketId)
                .arg(std::chrono::duration_cast<std::chrono::seconds>(m_activityTimeout).count()));
        // Reset by the handshake, not by the socket opening, so a server that accepts sockets
        // without greeting still meets growing waits.
        m_reconnectAttempt = 0;
        // Needs the time-out set above, and comes before the waits are released so that a resumed
        // caller's close() also stops this timer.
        startHeartbeat();
        if (m_pendingConnect)
            std::exchange(m_pendingConnect, nullptr)->finish();
        for (const QString& wanted : std::as_const(m_wanted))
            launch(sendSubscribe(wanted), QStringLiteral("ReverbClient::subscribe"));
        notify();
    } else if (event == QLatin1String("pusher:ping")) {
        send(OrderedJson::object(
            {{QStringLiteral("event"), "pusher:pong"}, {QStringLiteral("data"), "{}"}}));
    } else if (event == QLatin1String("pusher:pong")) {
        // Receiving it was the point.
    } else if (event == QLatin1String("pusher:error")) {
        realtimeLogLine(QStringLiteral("Reverb error: ")
            + QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)));
    } else if (event == QLatin1String("pusher_internal:subscription_succeeded")) {
        if (channel.isEmpty())
            return;
        m_subscribed.insert(channel);
        realtimeLogLine(QStringLiteral("Reverb subscribed → ") + channel);
        notify();
    } else if (event == QLatin1String("pusher_internal:subscription_error")) {
        // Only logged: the channel stays wanted and is tried again on the next connection, while
        // its whenSubscribed calls run into their time-out.
        realtimeLogLine(
            QStringLiteral("Reverb subscription_error → %1: %2")
                .arg(channel,
                    QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact))));
    } else if (!event.isEmpty() && !channel.isEmpty()) {
        // Events for a channel without a live stream are dropped.
        if (auto found = m_channels.find(channel); found != m_channels.end() && found->second)
            found->second->deliver(RealtimeEvent {.event = event, .data = data});
    }
}

// The channel is taken by value because the coroutine can outlast the caller's string.
QCoro::Task<void> ReverbClient::sendSubscribe(QString channel)
{
    // No handshake yet; the next one subscribes every wanted channel itself.
    if (m_socketId.isEmpty())
        co_return;
    // Everything needed after the wait is copied: the client may be closed or gone by then.
    QPointer<ReverbClient> self(this);
    const QString socketId = m_socketId;
    const ErrorReporter report = m_report;
    try {
        QCoro::Task<QString> authorize = m_authorizer(socketId, channel);
        const QString signature = co_await std::move(authorize);
        // A newer connection has sent its own subscription with its own signature.
        if (!self || self->m_closed || self->m_socketId != socketId)
            co_return;
        self->send(OrderedJson::object({{QStringLiteral("event"), "pusher:subscribe"},
            {QStringLiteral("data"),
                OrderedJson::object({{QStringLiteral("auth"), signature},
                    {QStringLiteral("channel"), channel}})}}));
    } catch (...) {
        // A failed signature is not retried on this connection; the next handshake asks again.
        report(QStringLiteral("ws-004"), std::current_exception(),
            QStringLiteral("Reverb subscribe auth for ") + channel);
    }
}

void ReverbClient::send(const OrderedJson& frame)
{
    if (!m_socket)
        return;
    try {
        m_socket->sendTextMessage(QString::fromUtf8(frame.toJson()));
    } catch (...) {
        m_report(QStringLiteral("ws-003"), std::current_exception(),
            QStringLiteral("Reverb send to sink"));
    }
}

void ReverbClient::startHeartbeat()
{
    stopHeartbeat();
    // Ticks at 90 % of the time-out, while heartbeatTick pings from 80 % silence. With 30 s that
    // is a tick every 27 000 ms and a threshold of 24 000 ms: a last frame 2 s into the period
    // means 25 000 ms of silence and a ping, one at 5 s means 22 000 ms and none.
    const auto period = std::chrono::milliseconds(std::llround(m_activityTimeout.count() * 0.9));
    m_heartbeat = m_clock.createTimer(TimerMode::repeating, [this] { heartbeatTick(); });
    m_heartbeat->start(period);
}

void ReverbClient::stopHeartbeat()
{
    m_heartbeat.reset();
}

void ReverbClient::heartbeatTick()
{
    if (!m_socket || m_closed)
        return;
    const qint64 silentMs
        = m_receivedAnyFrame ? m_clock.steadyMs() - m_lastFrameSteadyMs : m_clock.steadyMs();
    if (silentMs >= std::llround(m_activityTimeout.count() * 0.8))
        send(OrderedJson::object(
            {{QStringLiteral("event"), "pusher:ping"}, {QStringLiteral("data"), "{}"}}));
}

void ReverbClient::scheduleReconnect()
{
    m_reconnectTimer.reset();
    // Raised before the delay is computed, so the first loss waits 1 s and the third in a row 4 s.
    ++m_reconnectAttempt;
    m_reconnectTimer = m_clock.createTimer(TimerMode::singleShot, [this] {
        if (m_closed)
            return;
        if (!m_pendingConnect || m_pendingConnect->done)
            m_pendingConnect = std::make_shared<Completion>();
        openWebSocket();
    });
    m_reconnectTimer->start(reconnectDelay(m_reconnectAttempt));
}

void ReverbClient::notify()
{
    // Copied: a resumed wait may subscribe, wait again or close the client.
    const auto waiters = m_waiters;
    for (const auto& waiter : waiters) {
        // Looked up afresh for each waiter, as one resumed earlier may have closed the client and
        // emptied the set.
        if (!waiter->done && m_subscribed.contains(waiter->channel))
            waiter->finish();
    }
    // Also removes waiters that timed out since the last call.
    std::erase_if(m_waiters, [](const auto& waiter) { return waiter->done; });
    emit changed();
}
