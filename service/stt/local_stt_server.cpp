#include "service/stt/local_stt_server.h"

#include "platform/time/clock.h"
#include "service/api/stt_keys.h"
#include "service/http/connection_budget.h"
#include "service/http/device_work.h"
#include "service/identity/local_identity_provider.h"
#include "service/store/service_store.h"
#include "service/stt/pocketsphinx_stream.h"
#include "service/stt/speech_handshake.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <optional>

namespace service {

namespace {

// Rides on a speech connection's TCP socket (as its child, so it goes with the socket whoever
// deletes it): holds the connection's place in the budget and the time it has to handshake.
class SpeechConnectionGuard : public QObject {
public:
    SpeechConnectionGuard(const ConnectionBudget* budget, ConnectionPlace place,
        std::shared_ptr<int> speechConnections, QTcpSocket* socket)
        : QObject(socket)
        , m_place(std::move(place))
        , m_speechConnections(std::move(speechConnections))
    {
        ++*m_speechConnections;
        if (!budget)
            return;
        handshakeTimer = std::shared_ptr<ClockTimer>(
            budget->clock->createTimer(TimerMode::singleShot, [socket] { socket->abort(); }));
        handshakeTimer->start(budget->limits.requestHeadTimeout);
    }
    ~SpeechConnectionGuard() override { --*m_speechConnections; }

    // Runs from the connection's start until it is a stream, or its refusal has gone out.
    std::shared_ptr<ClockTimer> handshakeTimer;

private:
    ConnectionPlace m_place;
    std::shared_ptr<int> m_speechConnections;
};

// Queues a frame for a stream, and cuts off a client that leaves kMaxUnsentBytes unread: it has
// stopped reading.
void sendToStream(const QPointer<QWebSocket>& socket, const QString& text)
{
    if (!socket)
        return;
    socket->sendTextMessage(text);
    if (socket->bytesToWrite() <= LocalSttServer::kMaxUnsentBytes)
        return;
    socket->flush();
    if (socket->bytesToWrite() > LocalSttServer::kMaxUnsentBytes)
        socket->abort();
}

} // namespace

struct LocalSttServer::Connection {
    QWebSocket* socket = nullptr;
    qint64 userId = 0;
    std::unique_ptr<SttStream> stream;
    bool operatorAccount = false;
    bool taken = false; // closed to make room for the operator; no longer counted
    QByteArray oddByte; // half a sample waiting for the next chunk
    // A stream that sends nothing, neither audio nor KeepAlive, for this long is closed; one
    // that does not take the close is cut off after as long again.
    std::unique_ptr<ClockTimer> idleTimer;
    bool idleCloseSent = false;
    // Pings and pongs it sent in the second that began then.
    qint64 controlSinceMs = 0;
    int controlFrames = 0;
};

LocalSttServer::LocalSttServer(ServiceStore& store, LocalSttOptions options, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_options(std::move(options))
    , m_tcp(new QTcpServer(this))
    , m_ws(new QWebSocketServer(
          QStringLiteral("orlinde-stt"), QWebSocketServer::NonSecureMode, this))
{
    m_ws->setSupportedSubprotocols({QStringLiteral("token"), QStringLiteral("bearer")});
    m_tcp->setMaxPendingConnections(64);
    connect(m_tcp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_tcp->nextPendingConnection())
            onPending(socket);
    });
    connect(m_ws, &QWebSocketServer::newConnection, this, &LocalSttServer::accept);
}

LocalSttServer::~LocalSttServer()
{
    close();
}

bool LocalSttServer::listen(const QHostAddress& address, quint16 port)
{
    return m_tcp->listen(address, port);
}

void LocalSttServer::setConnectionBudget(std::shared_ptr<ConnectionBudget> budget)
{
    m_budget = std::move(budget);
    if (m_budget)
        m_ws->setHandshakeTimeout(m_budget->limits.requestHeadTimeout);
}

void LocalSttServer::close()
{
    m_tcp->close();
    m_handoffs.clear();
    auto connections = std::move(m_connections);
    m_connections.clear();
    for (auto& connection : connections) {
        connection->socket->disconnect(this);
        connection->socket->abort();
        connection->socket->deleteLater();
    }
}

quint16 LocalSttServer::port() const
{
    return m_tcp->serverPort();
}

QString LocalSttServer::errorString() const
{
    return m_tcp->errorString();
}

void LocalSttServer::setOptions(LocalSttOptions options)
{
    m_options = std::move(options);
    m_recogniserFailure.clear();
}

QString LocalSttServer::engineName() const
{
    switch (m_options.engine) {
    case SttEngine::scripted:
        return QStringLiteral("scripted");
    case SttEngine::pocketSphinx:
        return QStringLiteral("pocketsphinx");
    case SttEngine::none:
        break;
    }
    return QStringLiteral("none");
}

QString LocalSttServer::modelName() const
{
    switch (m_options.engine) {
    case SttEngine::scripted:
        return QStringLiteral("scripted test transcripts");
    case SttEngine::pocketSphinx:
        return QStringLiteral("PocketSphinx, US English, tuned to sermons");
    case SttEngine::none:
        break;
    }
    return QStringLiteral("none");
}

QString LocalSttServer::unavailableReason() const
{
    switch (m_options.engine) {
    case SttEngine::scripted:
        return {};
    case SttEngine::pocketSphinx:
        if (!m_recogniserFailure.isEmpty())
            return m_recogniserFailure;
        return PocketSphinxStream::modelProblem(m_options.modelDir);
    case SttEngine::none:
        break;
    }
    return QStringLiteral(
        "This service has no speech recogniser: it was built without PocketSphinx.");
}

void LocalSttServer::setScript(SttScript script)
{
    m_script = std::move(script);
    m_scriptConnections = 0;
}

int LocalSttServer::openStreams() const
{
    return int(m_connections.size());
}

// The request head is read (without taking it off the socket) before the WebSocket server sees
// it, so a wrong path, format or key is answered with an HTTP status rather than a socket that
// opens and closes at once.
void LocalSttServer::onPending(QTcpSocket* socket)
{
    socket->setParent(this);
    ConnectionPlace place;
    if (m_budget) {
        place = ConnectionBudget::admit(m_budget, ServicePort::speech,
            std::max(1, m_budget->connectionCap / kConnectionBudgetShare),
            socket->peerAddress().toString());
        if (!place) {
            refuse(socket, 503, "Service Unavailable");
            return;
        }
        // Only this computer's clients reach the port as the service is set up; one from the
        // network with a key is getting in, and its head is read on the service's thread.
        if (m_budget->work && place.fromNetwork()) {
            const DeviceWork::Admission admission
                = m_budget->work->admit(WorkClass::entry, place.source());
            if (!admission.admitted) {
                refuse(socket, 429, "Too Many Requests", admission.retryAfterSeconds);
                return;
            }
        }
    }
    auto* guard
        = new SpeechConnectionGuard(m_budget.get(), std::move(place), m_openConnections, socket);
    // Before the head is looked at: it sees every byte that comes.
    auto* wire = new WebSocketWire(socket, kMaxFrameBytes);
    auto check = [this, socket, guard, wire] {
        const QByteArray head = socket->peek(kMaxHandshakeBytes);
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (head.size() >= kMaxHandshakeBytes)
                refuse(socket, 431, "Request Header Fields Too Large");
            return;
        }
        socket->disconnect(this);
        const std::optional<SpeechHandshakeRequest> request = readSpeechHandshake(head.left(end));
        if (!request) {
            refuse(socket, 400, "Bad Request");
            return;
        }
        Handshake seen;
        seen.path = request->path;
        seen.query = request->query;
        seen.protocols = request->protocols;
        int status = 101;
        const char* reason = nullptr;
        std::optional<qint64> owner;
        if (seen.path != QLatin1String("/v1/listen")) {
            status = 404;
            reason = "Not Found";
        } else if (!unavailableReason().isEmpty()) {
            status = 503;
            reason = "Service Unavailable";
        } else if (!request->asksForLinear16Mono16k()) {
            status = 400;
            reason = "Bad Request";
        } else if (seen.protocols.size() != 2
            || (seen.protocols[0] != QLatin1String("token")
                && seen.protocols[0] != QLatin1String("bearer"))
            || m_script.refuseKeys || !(owner = sttKeyOwner(m_store, seen.protocols[1]))) {
            status = 401;
            reason = "Unauthorized";
        }
        seen.status = status;
        emit handshakeSeen(seen);
        if (reason) {
            refuse(socket, status, reason);
            return;
        }
        // A stream over the limits is still upgraded, so that the client can be told why in
        // the close.
        const PeerKey peer {socket->peerAddress().toString(), socket->peerPort()};
        const bool operatorAccount = isOperatorAccount(*owner);
        m_handoffs[peer] = Handoff {.userId = *owner,
            .operatorAccount = operatorAccount,
            .refusal = admitStream(*owner, operatorAccount),
            .socket = socket,
            .handshakeTimer = guard->handshakeTimer,
            .wire = wire};
        connect(socket, &QObject::destroyed, this, [this, peer, socket] {
            const auto found = m_handoffs.find(peer);
            if (found != m_handoffs.end() && found->second.socket == socket)
                m_handoffs.erase(found);
        });
        m_ws->handleConnection(socket);
    };
    connect(socket, &QTcpSocket::readyRead, this, check);
    // Until the head is read: a client that goes away takes its socket with it.
    connect(socket, &QTcpSocket::disconnected, this, [socket] { socket->deleteLater(); });
    if (socket->bytesAvailable() > 0)
        check();
}

void LocalSttServer::refuse(
    QTcpSocket* socket, int status, const char* reason, int retryAfterSeconds)
{
    socket->disconnect(this);
    const QByteArray retryAfter = retryAfterSeconds > 0
        ? "\r\nRetry-After: " + QByteArray::number(retryAfterSeconds)
        : QByteArray();
    socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status) + ' ' + reason + retryAfter
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

bool LocalSttServer::isOperatorAccount(qint64 userId) const
{
    const auto user = m_store.findUser(userId);
    return user
        && (user->isAdmin
            || user->email == QLatin1String(LocalIdentityProvider::kDefaultAccountEmail));
}

const char* LocalSttServer::admitStream(qint64 userId, bool operatorAccount)
{
    int all = 0;
    int users = 0;
    QHash<qint64, int> byAccount;
    for (const auto& connection : m_connections) {
        if (connection->taken)
            continue;
        ++all;
        users += connection->userId == userId ? 1 : 0;
        ++byAccount[connection->userId];
    }
    for (const auto& [peer, handoff] : m_handoffs) {
        if (handoff.refusal)
            continue;
        ++all;
        users += handoff.userId == userId ? 1 : 0;
        ++byAccount[handoff.userId];
    }
    if (users >= m_options.maxStreamsPerUser)
        return kUserStreamLimitReason;
    if (all < m_options.maxStreams)
        return nullptr;
    if (!operatorAccount)
        return kServiceStreamLimitReason;
    // Room is made by ending a stream of the account that holds the most, its newest first;
    // a stream still handshaking is refused rather than ended.
    Connection* victim = nullptr;
    for (const auto& connection : m_connections) {
        if (connection->taken || connection->operatorAccount)
            continue;
        if (!victim || byAccount.value(connection->userId) >= byAccount.value(victim->userId))
            victim = connection.get();
    }
    if (victim) {
        takeStream(*victim);
        return nullptr;
    }
    for (auto& [peer, handoff] : m_handoffs) {
        if (!handoff.refusal && !handoff.operatorAccount) {
            handoff.refusal = kStreamTakenReason;
            return nullptr;
        }
    }
    return kServiceStreamLimitReason;
}

void LocalSttServer::takeStream(Connection& connection)
{
    connection.taken = true;
    if (m_budget && connection.idleTimer) {
        // A client that does not take the close is cut off when the idle time runs out.
        connection.idleCloseSent = true;
        connection.idleTimer->start(m_budget->limits.bodyStallTimeout);
    }
    connection.socket->close(QWebSocketProtocol::CloseCode(kStreamLimitCloseCode),
        QString::fromUtf8(kStreamTakenReason));
}

void LocalSttServer::accept()
{
    while (QWebSocket* socket = m_ws->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
        socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
        const auto found
            = m_handoffs.find(PeerKey {socket->peerAddress().toString(), socket->peerPort()});
        if (found == m_handoffs.end() || found->second.refusal) {
            // The handshake timer (still running) cuts off a client that ignores the close.
            const char* refusal
                = found == m_handoffs.end() ? kServiceStreamLimitReason : found->second.refusal;
            if (found != m_handoffs.end())
                m_handoffs.erase(found);
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(
                QWebSocketProtocol::CloseCode(kStreamLimitCloseCode), QString::fromUtf8(refusal));
            continue;
        }
        if (const auto timer = found->second.handshakeTimer.lock())
            timer->stop();
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->userId = found->second.userId;
        connection->operatorAccount = found->second.operatorAccount;
        const QPointer<WebSocketWire> wire = found->second.wire;
        m_handoffs.erase(found);
        connection->stream = makeStream(socket);
        Connection* raw = connection.get();
        m_connections.push_back(std::move(connection));
        if (m_budget) {
            const auto idleMs = m_budget->limits.bodyStallTimeout;
            raw->idleTimer = m_budget->clock->createTimer(TimerMode::singleShot, [raw, idleMs] {
                if (std::exchange(raw->idleCloseSent, true)) {
                    raw->socket->abort();
                    return;
                }
                // Closing may drop the connection, and this timer with it, at once.
                raw->idleTimer->start(idleMs);
                raw->socket->close(QWebSocketProtocol::CloseCodeGoingAway,
                    QStringLiteral("Nothing was sent on the stream for %1 seconds.")
                        .arg(idleMs.count() / 1000));
            });
            raw->idleTimer->start(idleMs);
        }
        auto stillActive = [raw, this] {
            if (raw->idleTimer && !raw->idleCloseSent && m_budget)
                raw->idleTimer->start(m_budget->limits.bodyStallTimeout);
        };

        connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, raw, stillActive](const QByteArray& frame) {
                stillActive();
                m_audioBytes += frame.size();
                QByteArray samples = raw->oddByte + frame;
                raw->oddByte.clear();
                if (samples.size() % 2) {
                    raw->oddByte = samples.right(1);
                    samples.chop(1);
                }
                if (!samples.isEmpty())
                    raw->stream->audio(samples);
                emit audioReceived(m_audioBytes);
            });
        connect(socket, &QWebSocket::textMessageReceived, this,
            [this, raw, stillActive](const QString& text) {
                stillActive();
                const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
                if (message.value(QStringLiteral("type")).toString()
                    == QLatin1String("CloseStream")) {
                    ++m_closeStreams;
                    raw->stream->closeStream();
                }
                // KeepAlive and anything unknown: nothing to do.
            });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { drop(socket); });
        // Every frame is counted as it arrives, before the WebSocket answers it.
        const bool watched = wire
            && wire->start(
                [this, socket](
                    const WebSocketWire::Arrival& arrival) { onArrival(socket, arrival); },
                [this, socket] { cutIfFallenBehind(socket); });
        if (!watched)
            socket->abort();
    }
}

LocalSttServer::Connection* LocalSttServer::connectionOf(const QWebSocket* socket) const
{
    for (const auto& connection : m_connections) {
        if (connection->socket == socket)
            return connection.get();
    }
    return nullptr;
}

void LocalSttServer::onArrival(QWebSocket* socket, const WebSocketWire::Arrival& arrival)
{
    Connection* connection = connectionOf(socket);
    if (!connection || arrival.controlFrames == 0)
        return;
    const qint64 nowMs = (m_budget ? *m_budget->clock : systemClock()).steadyMs();
    if (connection->controlFrames == 0 || nowMs - connection->controlSinceMs >= 1000) {
        connection->controlSinceMs = nowMs;
        connection->controlFrames = 0;
    }
    connection->controlFrames += arrival.controlFrames;
    // Cut before the WebSocket answers them.
    if (connection->controlFrames > kMaxControlFramesPerSecond)
        socket->abort();
}

void LocalSttServer::cutIfFallenBehind(QWebSocket* socket)
{
    if (!connectionOf(socket) || socket->bytesToWrite() <= kMaxUnsentBytes)
        return;
    socket->flush();
    if (socket->bytesToWrite() > kMaxUnsentBytes)
        socket->abort();
}

qint64 LocalSttServer::unsentBytes() const
{
    qint64 unsent = 0;
    for (const auto& connection : m_connections)
        unsent += connection->socket->bytesToWrite();
    return unsent;
}

std::unique_ptr<SttStream> LocalSttServer::makeStream(QWebSocket* socket)
{
    QPointer<QWebSocket> guarded(socket);
    SttStream::Outlet outlet {
        .sendJson =
            [guarded](const QJsonObject& frame) {
                sendToStream(guarded,
                    QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
            },
        .sendText = [guarded](const QString& text) { sendToStream(guarded, text); },
        .close =
            [guarded](int code, const QString& reason) {
                if (guarded)
                    guarded->close(QWebSocketProtocol::CloseCode(code), reason);
            },
        .abort =
            [guarded] {
                if (guarded)
                    guarded->abort();
            },
    };
    if (m_options.engine == SttEngine::pocketSphinx) {
        auto stream = std::make_unique<PocketSphinxStream>(
            PocketSphinxStream::Options {.modelDir = m_options.modelDir,
                .languageModel = m_options.languageModel,
                .dictionary = m_options.dictionary},
            std::move(outlet));
        // The stream closes itself with the reason; the sessions after it are refused.
        connect(stream.get(), &PocketSphinxStream::recogniserFailed, this,
            [this](const QString& reason) {
                if (m_recogniserFailure.isEmpty())
                    m_recogniserFailure = reason;
            });
        return stream;
    }
    const qsizetype index = qMin<qsizetype>(m_scriptConnections, m_script.connections.size() - 1);
    ++m_scriptConnections;
    return std::make_unique<ScriptedSttStream>(
        index >= 0 ? m_script.connections[index] : QList<SttScriptStep>(), std::move(outlet));
}

void LocalSttServer::drop(QWebSocket* socket)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if ((*it)->socket == socket) {
            // A stream may close its socket from inside its own call (a scripted close): it is
            // let go on the next turn of the loop, never under its own feet.
            std::shared_ptr<Connection> gone(std::move(*it));
            m_connections.erase(it);
            socket->disconnect(this);
            socket->deleteLater();
            QMetaObject::invokeMethod(
                this, [gone] {}, Qt::QueuedConnection);
            return;
        }
    }
}

} // namespace service
