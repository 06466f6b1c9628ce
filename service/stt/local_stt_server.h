#pragma once

#include "service/stt/stt_stream.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace service {

class ServiceStore;

enum class SttEngine {
    scripted, // says what the test's script says
    pocketSphinx, // really listens
};

struct LocalSttOptions {
    SttEngine engine = SttEngine::scripted;
    // PocketSphinx: the acoustic model, language model and dictionary folder; empty: the one
    // found when the program was built.
    QString modelDir;
    // PocketSphinx: recognise only the words of spoken references (book names, numbers,
    // "chapter", "verse", ...) instead of general English.
    bool referenceGrammar = false;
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

    LocalSttServer(ServiceStore& store, LocalSttOptions options, QObject* parent = nullptr);
    ~LocalSttServer() override;

    bool listen(const QHostAddress& address, quint16 port = 0);
    void close();
    quint16 port() const;
    QString errorString() const;
    SttEngine engine() const { return m_options.engine; }

    // How later connections are recognised.
    void setOptions(LocalSttOptions options);
    // Scripted mode: what later connections play.
    void setScript(SttScript script);

    // What the stand-in has seen, for tests: the handshakes it accepted or refused (path and
    // query, subprotocols), and the streams' CloseStream messages and audio bytes.
    struct Handshake {
        QString path;
        QString query;
        QStringList protocols;
        int status = 101;
    };
    const QList<Handshake>& handshakes() const { return m_handshakes; }
    int closeStreams() const { return m_closeStreams; }
    qint64 audioBytes() const { return m_audioBytes; }
    int openStreams() const;

signals:
    // A binary frame arrived (after it was handed to the recogniser).
    void audioReceived(qint64 totalBytes);

private:
    struct Connection;

    void onPending(QTcpSocket* socket);
    void refuse(QTcpSocket* socket, int status, const char* reason);
    void accept();
    std::unique_ptr<SttStream> makeStream(QWebSocket* socket);
    void drop(QWebSocket* socket);

    ServiceStore& m_store;
    LocalSttOptions m_options;
    QTcpServer* m_tcp;
    QWebSocketServer* m_ws;
    SttScript m_script;
    int m_scriptConnections = 0;
    QList<Handshake> m_handshakes;
    std::vector<std::unique_ptr<Connection>> m_connections;
    int m_closeStreams = 0;
    qint64 m_audioBytes = 0;
};

} // namespace service
