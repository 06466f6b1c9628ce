#include "raw_socket.h"

#include "support/wait_until.h"

#include <QJsonDocument>
#include <QTcpSocket>

RawSocket::RawSocket(const QUrl& url)
{
    QObject::connect(&m_socket, &QWebSocket::connected, [this] { m_open = true; });
    QObject::connect(&m_socket, &QWebSocket::disconnected, [this] {
        m_open = false;
        m_closed = true;
    });
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
        m_texts.append(text);
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        m_frames.append(frame);
        if (m_answerPings && frame.value(u"event").toString() == QLatin1String("pusher:ping"))
            sendJson({{"event", "pusher:pong"}, {"data", "{}"}});
    });
    m_socket.open(url);
}

bool RawSocket::waitConnected()
{
    return waitUntil([this] { return m_open || m_closed; }) && m_open;
}

bool RawSocket::roundTrip()
{
    bool answered = false;
    const QMetaObject::Connection pong
        = QObject::connect(&m_socket, &QWebSocket::pong, [&answered] { answered = true; });
    m_socket.ping();
    const bool ok = waitUntil([&] { return answered || m_closed; }) && answered;
    QObject::disconnect(pong);
    return ok;
}

QJsonObject RawSocket::waitFor(const QString& event, const QString& channel)
{
    QJsonObject found;
    qsizetype seen = 0;
    waitUntil([&] {
        for (; seen < m_frames.size(); ++seen) {
            const QJsonObject& frame = m_frames[seen];
            if (frame.value(u"event").toString() == event
                && (channel.isEmpty() || frame.value(u"channel").toString() == channel)) {
                found = frame;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool RawSocket::waitClosed()
{
    return waitUntil([this] { return m_closed; });
}

void RawSocket::sendJson(const QJsonObject& frame)
{
    sendText(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void RawSocket::sendText(const QString& text)
{
    m_socket.sendTextMessage(text);
}

QString RawSocket::socketId()
{
    return dataOf(waitFor(QStringLiteral("pusher:connection_established")))
        .value(u"socket_id")
        .toString();
}

QList<QJsonObject> RawSocket::framesWithEvent(const QString& event) const
{
    QList<QJsonObject> found;
    for (const QJsonObject& frame : m_frames) {
        if (frame.value(u"event").toString() == event)
            found.append(frame);
    }
    return found;
}

QJsonObject RawSocket::dataOf(const QJsonObject& frame)
{
    const QJsonValue data = frame.value(u"data");
    if (data.isObject())
        return data.toObject();
    return QJsonDocument::fromJson(data.toString().toUtf8()).object();
}

void RawSocket::setReading(bool reading)
{
    // The WebSocket's own TCP socket: with its signals held back nothing takes what it has, and
    // with no room left it stops reading from the system.
    QTcpSocket* wire = m_socket.findChild<QTcpSocket*>();
    Q_ASSERT(wire);
    wire->blockSignals(!reading);
    wire->setReadBufferSize(reading ? 0 : 1);
}
