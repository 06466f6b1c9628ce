#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWebSocket>
#include <functional>

// A bare WebSocket for speaking to the realtime endpoint frame by frame, as a program other
// than ours would.
class RawSocket {
public:
    explicit RawSocket(const QUrl& url);

    bool waitConnected();
    // Waits for a frame with this event (and channel, when given) and returns it; empty on
    // time-out.
    QJsonObject waitFor(const QString& event, const QString& channel = {});
    bool waitClosed();
    // A WebSocket ping and its pong: once it is back, the server has handled every frame sent
    // before it, and whatever the server sent this socket before answering it has come in. False
    // when no pong comes (the connection is gone).
    bool roundTrip();

    void sendJson(const QJsonObject& frame);
    void sendText(const QString& text);
    // The handshake's socket id.
    QString socketId();

    QList<QJsonObject> frames() const { return m_frames; }
    QList<QJsonObject> framesWithEvent(const QString& event) const;
    QStringList texts() const { return m_texts; }
    bool isOpen() const { return m_open; }
    int closeCode() const { return m_socket.closeCode(); }
    // Stops answering the server's pings.
    void setAnswersPings(bool answers) { m_answerPings = answers; }
    // Stops (or starts again) taking bytes off the wire, as a device that hangs: the system's
    // buffers fill and what the server sends waits on its side.
    void setReading(bool reading);

    static QJsonObject dataOf(const QJsonObject& frame);

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_frames;
    QStringList m_texts;
    bool m_open = false;
    bool m_closed = false;
    bool m_answerPings = false;
};
