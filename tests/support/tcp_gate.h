#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

// A door on loopback in front of a service's port, which a test shuts and opens again to have
// the service go away and come back on the same address: shut, it refuses connections and cuts
// those open. Open, it passes bytes both ways; held, it keeps what clients send until released
// (a slow service); with replies dropped, the service is sent the request and its reply is
// lost on the way back (the connection is cut instead).
class TcpGate : public QObject {
    Q_OBJECT
public:
    explicit TcpGate(quint16 upstreamPort, QObject* parent = nullptr);
    ~TcpGate() override;

    // Listens on the gate's port (any free one the first time, the same one after). False when
    // it cannot.
    bool open();
    void shut();
    bool isOpen() const;
    quint16 port() const { return m_port; }
    QString baseUrl() const;

    // From now on, a connection whose request holds `marker` (any, when empty) is kept waiting.
    void hold(const QByteArray& marker = {});
    void release();
    void setDroppingReplies(bool drop) { m_dropReplies = drop; }
    // Connections that sent something while held and wait to go on.
    int heldRequests() const;

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray pending; // from the client, not passed on yet
        bool upstreamReady = false;
        bool held = false;
    };
    void accept();
    void pass(Pair& pair);
    void cut(Pair& pair, bool gracefully);

    quint16 m_upstreamPort;
    quint16 m_port = 0;
    QTcpServer* m_server;
    std::vector<std::unique_ptr<Pair>> m_pairs;
    bool m_holding = false;
    QByteArray m_holdMarker;
    bool m_dropReplies = false;
};
