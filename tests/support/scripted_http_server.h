#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A tiny HTTP server on loopback whose answers a test scripts: a status with a body, silence
// (a stalled server), or a dropped connection. It records what it was asked.
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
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

    static Answer reply(int status, QByteArray body, QByteArray contentType = "application/json");
    static Answer stall();
    static Answer reset();

private:
    void onReadyRead(QTcpSocket* socket);

    QTcpServer* m_server;
    Script m_script;
    QList<Request> m_requests;
};
