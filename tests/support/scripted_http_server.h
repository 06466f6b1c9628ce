#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QTcpServer;
class QTcpSocket;

// A tiny HTTP server on loopback whose answers a test scripts: a status with a body, silence
// (a stalled server), or a dropped connection. It records what it was asked. A request left in
// silence can still be answered later by the test (respond, respondTo), so a test can decide in
// which order overlapping replies arrive.
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // A reply went back (or the connection was dropped); false while it stalls.
        bool answered = false;
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };
    struct Answer {
        enum class Kind { reply, stall, reset } kind = Kind::reply;
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };
    using Script = std::function<Answer(const Request&)>;

    explicit ScriptedHttpServer(QObject* parent = nullptr);
    ~ScriptedHttpServer() override;

    void setScript(Script script) { m_script = std::move(script); }
    // Answers every request the same way.
    void answerAlways(Answer answer);

    QString baseUrl() const;
    const QList<Request>& requests() const { return m_requests; }
    qsizetype countPath(const QByteArray& path) const;
    qsizetype answeredCount() const;
    // Runs the event loop until that many requests have arrived; false after timeoutMs.
    bool waitForRequests(qsizetype count, int timeoutMs = 5000);

    // Answers the index-th request (in arrival order), which the script left stalling.
    void respond(qsizetype index, int status, QByteArray body,
        const QByteArray& contentType = "application/json");
    // Answers the oldest stalling request to that path (that `where` accepts, when given);
    // false when there is none.
    bool respondTo(const QByteArray& path, int status, QByteArray body,
        const std::function<bool(const Request&)>& where = {});

    static Answer reply(int status, QByteArray body, QByteArray contentType = "application/json");
    static Answer stall();
    static Answer reset();

private:
    void onReadyRead(QTcpSocket* socket);
    static void writeReply(
        QTcpSocket* socket, int status, const QByteArray& body, const QByteArray& contentType);

    QTcpServer* m_server;
    Script m_script;
    QList<Request> m_requests;
    QList<QPointer<QTcpSocket>> m_sockets; // the connection each request came on
};
