/*
 * Carries transcript updates from whoever adds them to the listeners, across a turn of the event
 * loop. add() stores an update together with the ids of the listeners present and queues one
 * deliver(), which later empties the store in order and calls each id that is still registered.
 * listen() hands back a subscription that takes its id off the list when dropped. The sink and the
 * stream at the end are two thin faces of one shared controller, which is closed when its provider
 * is disposed.
 */
#include "features/transcription/providers/transcript_stream.h"

#include "platform/state/ref.h"

#include <algorithm>

TranscriptSubscription::TranscriptSubscription(TranscriptStreamController* controller, quint64 id)
    : m_controller(controller)
    , m_id(id)
{ }

// The id left behind is 0, so the destructor of the moved-from subscription ends nothing.
TranscriptSubscription::TranscriptSubscription(TranscriptSubscription&& other) noexcept
    : m_controller(std::move(other.m_controller))
    , m_id(std::exchange(other.m_id, 0))
{
    other.m_controller = nullptr;
}

TranscriptSubscription& TranscriptSubscription::operator=(TranscriptSubscription&& other) noexcept
{
    if (this != &other) {
        // The listener held so far ends first; overwriting its id would leave it registered with
        // nobody able to cancel it.
        cancel();
        m_controller = std::move(other.m_controller);
        other.m_controller = nullptr;
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

TranscriptSubscription::~TranscriptSubscription()
{
    cancel();
}

void TranscriptSubscription::cancel()
{
    // The pointer turns null when the controller is destroyed first, so a subscription may outlive
    // it. Clearing both members makes a second cancel() do nothing.
    if (m_controller && m_id)
        m_controller->unsubscribe(m_id);
    m_controller = nullptr;
    m_id = 0;
}

TranscriptStreamController::TranscriptStreamController(QObject* parent)
    : QObject(parent)
{ }

TranscriptStreamController::~TranscriptStreamController() = default;

void TranscriptStreamController::add(TranscriptChunk chunk)
{
    if (m_closed || m_listeners.empty())
        return;
    Pending pending {.chunk = std::move(chunk), .listeners = {}};
    pending.listeners.reserve(m_listeners.size());
    for (const auto& [id, listener] : m_listeners)
        pending.listeners.push_back(id);
    m_pending.push_back(std::move(pending));
    // One queued call serves every update added before it runs: three adds in a row make one
    // deliver() with a batch of three.
    if (!m_scheduled) {
        m_scheduled = true;
        QMetaObject::invokeMethod(this, &TranscriptStreamController::deliver, Qt::QueuedConnection);
    }
}

TranscriptSubscription TranscriptStreamController::listen(Listener listener)
{
    if (m_closed)
        return {};
    const quint64 id = m_nextId++;
    m_listeners.emplace_back(id, std::move(listener));
    return TranscriptSubscription(this, id);
}

void TranscriptStreamController::close()
{
    m_closed = true;
    // A delivery under way holds its own batch, but it finds no id in the emptied list and so
    // calls nobody further.
    m_listeners.clear();
    m_pending.clear();
}

void TranscriptStreamController::unsubscribe(quint64 id)
{
    std::erase_if(m_listeners, [id](const auto& entry) { return entry.first == id; });
}

void TranscriptStreamController::deliver()
{
    // Lowered before any listener runs, and the batch swapped out, so that an update added by a
    // listener goes into a fresh list and queues its own delivery.
    m_scheduled = false;
    std::vector<Pending> batch;
    batch.swap(m_pending);
    QPointer<TranscriptStreamController> alive(this);
    for (const Pending& pending : batch) {
        for (const quint64 id : pending.listeners) {
            if (!alive)
                return;
            // Looked up each time: a listener may cancel itself or another one on the way.
            const auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                [id](const auto& entry) { return entry.first == id; });
            if (it == m_listeners.end())
                continue;
            // Called through a copy, since a listener that cancels itself erases its entry from
            // the list while it is still running.
            const Listener listener = it->second;
            listener(pending.chunk);
        }
    }
}

namespace {

// Never invalidated while the program runs; disposing it closes the stream.
const ObjectProvider<TranscriptStreamController> transcriptStreamControllerProvider {
    "_transcriptStreamControllerProvider", [](Ref& ref) {
        auto controller = std::make_unique<TranscriptStreamController>();
        TranscriptStreamController* raw = controller.get();
        ref.onDispose([raw] { raw->close(); });
        return controller;
    }};

} // namespace

const ObjectProvider<TranscriptSink> transcriptSinkProvider {
    "transcriptSinkProvider", [](Ref& ref) {
        return std::make_unique<TranscriptSink>(ref.watch(transcriptStreamControllerProvider));
    }};

const ObjectProvider<TranscriptStream> transcriptStreamProvider {
    "transcriptStreamProvider", [](Ref& ref) {
        return std::make_unique<TranscriptStream>(ref.watch(transcriptStreamControllerProvider));
    }};
