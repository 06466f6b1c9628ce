#pragma once

#include "service/http/websocket_wire.h"
#include "service/stt/stt_stream.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <utility>

class ClockTimer;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace service {

class ServiceStore;
struct ConnectionBudget;

enum class SttEngine {
    scripted, // says what the test's script says; never what the service runs
    pocketSphinx, // really listens
    none, // the service was built without a recogniser: sessions are refused
};

struct LocalSttOptions {
    SttEngine engine = SttEngine::scripted;
    // PocketSphinx: the acoustic model, language model and dictionary folder; empty: the one
    // found when the program was built.
    QString modelDir;
    // PocketSphinx: the language model and its dictionary; empty: the model of sermons built
    // with the program.
    QString languageModel;
    QString dictionary;
    // Streams open at once for one account and for the whole service. A running session needs
    // one and a reconnect may overlap it for a moment; the service runs on the one machine of
    // one operator, so that is all it ever serves. Each PocketSphinx stream costs a thread and
    // its own decoder (the model of sermons, loaded per decoder), so the whole service allows
    // no more than that either. The operator comes first (see LocalSttServer).
    int maxStreamsPerUser = 2;
    int maxStreams = 2;
};

// The local stand-in of the streaming speech service, on a loopback port of its own: the path
// "/v1/listen" with linear16, 16 kHz mono audio, a key issued by GET /api/v1/config/stt-key as
// the second subprotocol; interim and final results back as JSON text frames. A request it
// cannot serve is refused with an HTTP status on the upgrade itself.
class LocalSttServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxHandshakeBytes = 16 * 1024;
    static constexpr qint64 kMaxFrameBytes = 1024 * 1024;
    // What may wait unsent for one stream: its results are a few hundred bytes each, so a client
    // this far behind has stopped reading, and its connection is cut off.
    static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
    // Pings and pongs one stream may send in a second (the program sends none: it keeps a
    // stream alive with KeepAlive messages); one that sends more is cut off. Each ping would
    // have the service queue a pong.
    static constexpr int kMaxControlFramesPerSecond = 10;
    // The close code and reason of a stream refused because its account or the service has as
    // many streams open as it may.
    static constexpr int kStreamLimitCloseCode = 4029;
    static constexpr auto kUserStreamLimitReason
        = "Too many speech streams are open for this account. Stop transcription on your other "
          "devices and try again.";
    static constexpr auto kServiceStreamLimitReason
        = "The speech service is busy with as many streams as it can take. Try again later.";
    // The operator of this computer (the installation's own account and the administrators)
    // comes first: when the service is full, a new stream of theirs ends the stream of another
    // account, which is closed with the limit's code and this reason. An ordinary account never
    // ends anyone's stream.
    static constexpr auto kStreamTakenReason
        = "The speech service needed this stream for the operator of the computer it runs on.";
    // The close code of a stream whose recogniser cannot run; the reason says why. Reconnecting
    // would meet the same recogniser.
    static constexpr int kRecogniserUnavailableCloseCode = 4503;
    // Speech connections may hold this share of the connection budget (one in this many), so
    // that the HTTP API always keeps most of it.
    static constexpr int kConnectionBudgetShare = 4;

    LocalSttServer(ServiceStore& store, LocalSttOptions options, QObject* parent = nullptr);
    ~LocalSttServer() override;

    bool listen(const QHostAddress& address, quint16 port = 0);
    void close();
    quint16 port() const;
    QString errorString() const;
    SttEngine engine() const { return m_options.engine; }
    // The recogniser's name as the administrators see it: "pocketsphinx", "scripted" or "none".
    QString engineName() const;
    // What it listens with, in words.
    QString modelName() const;
    // Why nothing could be transcribed now (built without a recogniser, its model missing, or
    // a decoder that failed to start); empty while the recogniser is ready.
    QString unavailableReason() const;

    // The connections the speech port may hold (ConnectionBudget::admit: its share, each
    // source's share, the room kept for this computer's own clients) and its time-outs, shared
    // with the HTTP API:
    // a connection must send its handshake within the request head time-out, and an open
    // stream that sends nothing for the body stall time-out is closed. Without one, connections
    // are neither counted nor timed.
    void setConnectionBudget(std::shared_ptr<ConnectionBudget> budget);
    // Connections of the speech port open now, handshaking or streaming.
    int openConnections() const { return *m_openConnections; }

    // How later connections are recognised.
    void setOptions(LocalSttOptions options);
    // Scripted mode: what later connections play.
    void setScript(SttScript script);

    // What the stand-in has seen, for tests: each handshake it accepted or refused (path and
    // query, subprotocols) as handshakeSeen, and the streams' CloseStream messages and audio
    // bytes. Handshakes are not kept: anyone may send them.
    struct Handshake {
        QString path;
        QString query;
        QStringList protocols;
        int status = 101;
    };
    int closeStreams() const { return m_closeStreams; }
    qint64 audioBytes() const { return m_audioBytes; }
    int openStreams() const;
    // What waits unsent for all the streams.
    qint64 unsentBytes() const;

signals:
    void handshakeSeen(const service::LocalSttServer::Handshake& handshake);
    // A binary frame arrived (after it was handed to the recogniser).
    void audioReceived(qint64 totalBytes);

private:
    struct Connection;
    // A handshake handed to the WebSocket server, by the client's address and port, until it
    // comes back as a socket: whose key it carried, and why it is refused, if it is.
    using PeerKey = std::pair<QString, quint16>;
    struct Handoff {
        qint64 userId = 0;
        bool operatorAccount = false;
        const char* refusal = nullptr;
        const QTcpSocket* socket = nullptr; // compared only
        std::weak_ptr<ClockTimer> handshakeTimer;
        QPointer<WebSocketWire> wire;
    };

    void onPending(QTcpSocket* socket);
    // `retryAfterSeconds` > 0 is told in a Retry-After header.
    void refuse(QTcpSocket* socket, int status, const char* reason, int retryAfterSeconds = 0);
    void accept();
    std::unique_ptr<SttStream> makeStream(QWebSocket* socket);
    void drop(QWebSocket* socket);
    // Why one more stream of this account cannot open now; null when it can, having made room
    // for an operator's stream where that was needed.
    const char* admitStream(qint64 userId, bool operatorAccount);
    // Whether the account is the operator's: the installation's own or an administrator.
    bool isOperatorAccount(qint64 userId) const;
    void takeStream(Connection& connection);
    void guardConnection(QTcpSocket* socket);
    Connection* connectionOf(const QWebSocket* socket) const;
    // What each read of a stream brought, before the WebSocket reads it; after it has.
    void onArrival(QWebSocket* socket, const WebSocketWire::Arrival& arrival);
    // Cuts a stream whose unsent bytes passed kMaxUnsentBytes.
    void cutIfFallenBehind(QWebSocket* socket);

    ServiceStore& m_store;
    LocalSttOptions m_options;
    QTcpServer* m_tcp;
    QWebSocketServer* m_ws;
    SttScript m_script;
    int m_scriptConnections = 0;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::map<PeerKey, Handoff> m_handoffs;
    std::shared_ptr<ConnectionBudget> m_budget;
    // Shared with each connection's guard, which may outlive the server by a loop turn.
    std::shared_ptr<int> m_openConnections = std::make_shared<int>(0);
    int m_closeStreams = 0;
    qint64 m_audioBytes = 0;
    // The first failure of a decoder to start: later sessions are refused with it.
    QString m_recogniserFailure;
};

} // namespace service
