#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

// One event received on a realtime channel.
struct RealtimeEvent {
    QString event;
    QJsonObject data;

    bool operator==(const RealtimeEvent& other) const = default;
};

// The one event stream of a channel, shared by everyone who subscribed to it through the same
// client. Events arrive in a later turn of the event loop than their frame, in arrival order,
// to whoever is connected at that moment; nobody connected, they are lost. ended() comes once,
// when the client is closed, and the stream deletes itself right after it.
class RealtimeChannel : public QObject {
    Q_OBJECT
public:
    explicit RealtimeChannel(QString name)
        : m_name(std::move(name))
    { }

    const QString& name() const { return m_name; }

signals:
    void received(const RealtimeEvent& event);
    void ended();

private:
    friend class ReverbClient;
    void deliver(const RealtimeEvent& event);
    void end();

    QString m_name;
};
