#include "service/stt/local_stt_server.h"

#include "service/api/stt_keys.h"
#include "service/stt/pocketsphinx_stream.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

namespace service {

struct LocalSttServer::Connection {
    QWebSocket* socket = nullptr;
    std::unique_ptr<SttStream> stream;
    QByteArray oddByte; // half a sample waiting for the next chunk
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

void LocalSttServer::close()
{
    m_tcp->close();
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
    auto check = [this, socket] {
        const QByteArray head = socket->peek(kMaxHandshakeBytes);
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (head.size() >= kMaxHandshakeBytes)
                refuse(socket, 431, "Request Header Fields Too Large");
            return;
        }
        socket->disconnect(this);
        const QList<QByteArray> lines = head.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Handshake seen;
        if (requestLine.size() != 3 || requestLine[0] != "GET") {
            refuse(socket, 400, "Bad Request");
            return;
        }
        const QUrl target(QString::fromUtf8(requestLine[1]));
        seen.path = target.path();
        seen.query = target.query(QUrl::FullyEncoded);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0
                && line.left(colon).trimmed().compare("sec-websocket-protocol", Qt::CaseInsensitive)
                    == 0) {
                for (const QByteArray& item : line.mid(colon + 1).split(','))
                    seen.protocols.append(QString::fromUtf8(item.trimmed()));
            }
        }
        const QUrlQuery query(target);
        int status = 101;
        const char* reason = nullptr;
        if (seen.path != QLatin1String("/v1/listen")) {
            status = 404;
            reason = "Not Found";
        } else if (query.queryItemValue(QStringLiteral("encoding")) != QLatin1String("linear16")
            || query.queryItemValue(QStringLiteral("sample_rate")) != QLatin1String("16000")
            || query.queryItemValue(QStringLiteral("channels")) != QLatin1String("1")) {
            status = 400;
            reason = "Bad Request";
        } else if (seen.protocols.size() != 2
            || (seen.protocols[0] != QLatin1String("token")
                && seen.protocols[0] != QLatin1String("bearer"))
            || m_script.refuseKeys || !sttKeyOwner(m_store, seen.protocols[1])) {
            status = 401;
            reason = "Unauthorized";
        }
        seen.status = status;
        m_handshakes.append(seen);
        if (reason) {
            refuse(socket, status, reason);
            return;
        }
        m_ws->handleConnection(socket);
    };
    connect(socket, &QTcpSocket::readyRead, this, check);
    // Until the head is read: a client that goes away takes its socket with it.
    connect(socket, &QTcpSocket::disconnected, this, [socket] { socket->deleteLater(); });
    if (socket->bytesAvailable() > 0)
        check();
}

void LocalSttServer::refuse(QTcpSocket* socket, int status, const char* reason)
{
    socket->disconnect(this);
    socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void LocalSttServer::accept()
{
    while (QWebSocket* socket = m_ws->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
        socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->stream = makeStream(socket);
        Connection* raw = connection.get();
        m_connections.push_back(std::move(connection));

        connect(
            socket, &QWebSocket::binaryMessageReceived, this, [this, raw](const QByteArray& frame) {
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
        connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value(QStringLiteral("type")).toString() == QLatin1String("CloseStream")) {
                ++m_closeStreams;
                raw->stream->closeStream();
            }
            // KeepAlive and anything unknown: nothing to do.
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { drop(socket); });
    }
}

std::unique_ptr<SttStream> LocalSttServer::makeStream(QWebSocket* socket)
{
    QPointer<QWebSocket> guarded(socket);
    SttStream::Outlet outlet {
        .sendJson =
            [guarded](const QJsonObject& frame) {
                if (guarded)
                    guarded->sendTextMessage(
                        QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
            },
        .sendText =
            [guarded](const QString& text) {
                if (guarded)
                    guarded->sendTextMessage(text);
            },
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
    if (m_options.engine == SttEngine::pocketSphinx)
        return std::make_unique<PocketSphinxStream>(
            PocketSphinxStream::Options {
                .modelDir = m_options.modelDir, .referenceGrammar = m_options.referenceGrammar},
            std::move(outlet));
    const qsizetype index = qMin<qsizetype>(m_scriptConnections, m_script.connections.size() - 1);
    ++m_scriptConnections;
    return std::make_unique<ScriptedSttStream>(
        index >= 0 ? m_script.connections[index] : QList<SttScriptStep>(), std::move(outlet));
}

void LocalSttServer::drop(QWebSocket* socket)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if ((*it)->socket == socket) {
            std::unique_ptr<Connection> gone = std::move(*it);
            m_connections.erase(it);
            socket->disconnect(this);
            socket->deleteLater();
            return;
        }
    }
}

} // namespace service
