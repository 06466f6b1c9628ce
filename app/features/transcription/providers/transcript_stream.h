#pragma once

#include "features/transcription/models/transcript_chunk.h"
#include "platform/state/provider.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

class TranscriptStreamController;

// Ends its listener when dropped (or on cancel()).
class TranscriptSubscription {
public:
    TranscriptSubscription() = default;
    TranscriptSubscription(TranscriptStreamController* controller, quint64 id);
    TranscriptSubscription(TranscriptSubscription&& other) noexcept;
    TranscriptSubscription& operator=(TranscriptSubscription&& other) noexcept;
    TranscriptSubscription(const TranscriptSubscription&) = delete;
    TranscriptSubscription& operator=(const TranscriptSubscription&) = delete;
    ~TranscriptSubscription();

    void cancel();

private:
    QPointer<TranscriptStreamController> m_controller;
    quint64 m_id = 0;
};

// A broadcast stream of transcript updates. Each update goes to the listeners present when it
// was added, on a later turn of the event loop, never from inside add(); there is no replay, so
// an update added while nobody listens is gone.
class TranscriptStreamController : public QObject {
    Q_OBJECT
public:
    using Listener = std::function<void(const TranscriptChunk&)>;

    explicit TranscriptStreamController(QObject* parent = nullptr);
    ~TranscriptStreamController() override;

    void add(TranscriptChunk chunk);
    [[nodiscard]] TranscriptSubscription listen(Listener listener);
    // Drops the listeners and whatever waits for delivery; later adds go nowhere.
    void close();
    bool isClosed() const { return m_closed; }

private:
    friend class TranscriptSubscription;
    void unsubscribe(quint64 id);
    void deliver();

    struct Pending {
        TranscriptChunk chunk;
        std::vector<quint64> listeners;
    };
    std::vector<std::pair<quint64, Listener>> m_listeners;
    std::vector<Pending> m_pending;
    quint64 m_nextId = 1;
    bool m_scheduled = false;
    bool m_closed = false;
};

// The input side: only the transcription controller adds to it.
class TranscriptSink {
public:
    explicit TranscriptSink(TranscriptStreamController& controller)
        : m_controller(&controller)
    { }
    void add(TranscriptChunk chunk) { m_controller->add(std::move(chunk)); }

private:
    TranscriptStreamController* m_controller;
};

// The reading side (song detection follows the words as they come).
class TranscriptStream {
public:
    explicit TranscriptStream(TranscriptStreamController& controller)
        : m_controller(&controller)
    { }
    [[nodiscard]] TranscriptSubscription listen(TranscriptStreamController::Listener listener)
    {
        return m_controller->listen(std::move(listener));
    }

private:
    TranscriptStreamController* m_controller;
};

extern const ObjectProvider<TranscriptSink> transcriptSinkProvider;
extern const ObjectProvider<TranscriptStream> transcriptStreamProvider;
