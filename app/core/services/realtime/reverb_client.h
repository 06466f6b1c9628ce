#pragma once

#include "core/services/realtime/realtime_event.h"
#include "platform/time/clock.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class OrderedJson;
class QWebSocket;
class ReportedError;

// Where the realtime endpoint is, as the service's configuration says.
struct ReverbConfig {
    QString key;
    QString host;
    int port = 443;
    QString scheme = QStringLiteral("https");
};

// The program's client of the realtime endpoint (Pusher protocol 7 over a WebSocket): one
// socket per signed-in user, shared by everything that needs a channel. It opens on the first
// subscribe, authorises every channel through the service, subscribes the wanted channels again
// on every new connection, pings a quiet connection and reconnects with a growing wait.
//
// Idle (no socket) -> connecting (socket, no socket id) -> connected (socket id) -> back to
// idle when the socket ends, with a reconnect scheduled; close() is final.
// changed() tells listeners of every change of the connection or the subscribed channels.
class ReverbClient : public QObject {
    Q_OBJECT
public:
    // (socket id, channel) -> the channel's signature.
    using Authorizer = std::function<QCoro::Task<QString>(QString socketId, QString channel)>;
    // Told of every end of the socket while the client is open: "onDone" or "onError: <text>".
    using AbnormalClose = std::function<void(const QString& reason)>;
    using ErrorReporter = std::function<void(
        const QString& code, const ReportedError& error, const QString& context)>;

    static constexpr auto kClientName = "orlinde-desktop";
    static constexpr auto kClientVersion = "1.0";
    static constexpr int kProtocol = 7;
    static constexpr std::chrono::seconds kDefaultActivityTimeout {30};
    static constexpr std::chrono::milliseconds kSubscribeTimeout {10000};
    static constexpr auto kClosedMessage = "ReverbClient is closed; create a new instance.";
    static constexpr auto kClientEventPrefix = "client-";

    ReverbClient(ReverbConfig config, Authorizer authorizer, AbnormalClose onAbnormalClose,
        Clock& clock = systemClock(), QObject* parent = nullptr);
    ~ReverbClient() override;

    // Where the socket goes: ws(s)://host[:port]/app/<key>?protocol=7&client=...&version=1.0.
    static QUrl socketUrl(const ReverbConfig& config);
    // The wait before reconnect attempt n (1, 2, 4 ... 32 s, then 30 s).
    static std::chrono::milliseconds reconnectDelay(int attempt);

    // Error reports go to AppErrorHandler unless replaced (tests listen here).
    void setErrorReporter(ErrorReporter reporter) { m_report = std::move(reporter); }

    // Completes once the server's handshake arrived. Throws RealtimeStateError once closed.
    QCoro::Task<void> connect();
    // The channel's one stream; the channel stays wanted for the client's life. Opens the
    // socket when there is none. Throws RealtimeStateError once closed.
    RealtimeChannel* subscribe(const QString& channel);
    // Completes when the server has confirmed the channel on the current connection; fails with
    // RealtimeTimeoutError ("whenSubscribed(<channel>)") after 10 s without that.
    QCoro::Task<void> whenSubscribed(const QString& channel);
    // Sends a client event on a confirmed channel; before confirmation (or once closed) the
    // event is dropped without a word. Throws std::invalid_argument for a name without
    // "client-".
    void emitEvent(const QString& channel, const QString& event, const QJsonObject& data);
    // The same with the data's members in the order given (what peers compare as text).
    void emitOrdered(const QString& channel, const QString& event, const OrderedJson& data);
    void close();

    bool isClosed() const { return m_closed; }
    bool isConnected() const { return m_socket && !m_socketId.isEmpty(); }
    const QString& socketId() const { return m_socketId; }
    bool isSubscribed(const QString& channel) const { return m_subscribed.contains(channel); }
    const QSet<QString>& wantedChannels() const { return m_wanted; }
    std::chrono::milliseconds activityTimeout() const { return m_activityTimeout; }
    int reconnectAttempt() const { return m_reconnectAttempt; }

signals:
    void changed();

private:
    struct Completion;
    struct SubscriptionWaiter;

    void openWebSocket();
    void onSocketEnded(QWebSocket* socket, const QString& reason, bool error);
    void onMessage(const QString& text);
    void onDisconnected();
    QCoro::Task<void> sendSubscribe(QString channel);
    void send(const OrderedJson& frame);
    void startHeartbeat();
    void stopHeartbeat();
    void heartbeatTick();
    void scheduleReconnect();
    void notify();

    ReverbConfig m_config;
    Authorizer m_authorizer;
    AbnormalClose m_onAbnormalClose;
    ErrorReporter m_report;
    Clock& m_clock;

    QWebSocket* m_socket = nullptr; // a child of this client; cleared whenever it is let go
    QString m_socketId;
    bool m_closed = false;
    std::unique_ptr<ClockTimer> m_reconnectTimer;
    int m_reconnectAttempt = 0;
    std::unique_ptr<ClockTimer> m_heartbeat;
    std::chrono::milliseconds m_activityTimeout {kDefaultActivityTimeout};
    qint64 m_lastFrameSteadyMs = 0;
    bool m_receivedAnyFrame = false;
    std::shared_ptr<Completion> m_pendingConnect;
    std::map<QString, QPointer<RealtimeChannel>> m_channels;
    QSet<QString> m_wanted;
    QSet<QString> m_subscribed;
    std::vector<std::shared_ptr<SubscriptionWaiter>> m_waiters;
};
