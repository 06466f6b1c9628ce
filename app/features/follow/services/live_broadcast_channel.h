#pragma once

#include "features/follow/models/live_broadcast_payload.h"

#include <QObject>

// A channel between windows of the program on one machine, through which the presenter page
// offers its live state and a live display page receives it. Desktop Linux has no such channel:
// nothing ever arrives and what is posted goes nowhere (the follow publisher is what reaches the
// user's other devices). `posted` lets a reader see what would have gone out.
class LiveBroadcastChannel : public QObject {
    Q_OBJECT
public:
    explicit LiveBroadcastChannel(QObject* parent = nullptr)
        : QObject(parent)
    { }

    void post(const LiveBroadcastPayload& payload)
    {
        if (!m_closed)
            emit posted(payload);
    }
    void close() { m_closed = true; }
    bool isClosed() const { return m_closed; }

signals:
    // Never emitted by this platform's channel.
    void messageReceived(const LiveBroadcastPayload& payload);
    void posted(const LiveBroadcastPayload& payload);

protected:
    // For a channel that does carry messages.
    void deliver(const LiveBroadcastPayload& payload)
    {
        if (!m_closed)
            emit messageReceived(payload);
    }

private:
    bool m_closed = false;
};
