#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

// Runs the event loop until `done` holds, sleeping only while no event is due; false after
// timeoutMs.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// A loopback HTTP server that keeps each request waiting until the test answers it, so a test
// decides in which order overlapping replies arrive. A rule may answer some requests at once.
class HeldHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray body;
        bool answered = false;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
    };
    using Rule = std::function<std::optional<Reply>(const Request&)>;

    explicit HeldHttpServer(QObject* parent = nullptr);
    ~HeldHttpServer() override;

    QString baseUrl() const;
    void setRule(Rule rule) { m_rule = std::move(rule); }

    const QList<Request>& requests() const { return m_requests; }
    qsizetype countPath(const QByteArray& path) const;
    // Runs the event loop until that many requests have arrived; false after five seconds.
    bool waitForRequests(qsizetype count);
    // Answers the index-th request (in arrival order).
    void respond(qsizetype index, int status, QByteArray body);
    // Answers the oldest unanswered request to that path (that `where` accepts, when given);
    // false when there is none.
    bool respondTo(const QByteArray& path, int status, QByteArray body,
        const std::function<bool(const Request&)>& where = {});
    qsizetype answeredCount() const;

private:
    void onReadyRead(QTcpSocket* socket);

    QTcpServer* m_server;
    Rule m_rule;
    QList<Request> m_requests;
    QList<QPointer<QTcpSocket>> m_sockets;
};
