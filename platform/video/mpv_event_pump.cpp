/*
 * Carries libmpv's wakeups to a PlayerWorker: onWakeup posts a job there, and drain() hands the
 * waiting events to the handler.
 */
#include "platform/video/mpv_event_pump.h"

#include "platform/video/player_worker.h"

#include <atomic>

struct MpvEventPump::State {
    const MpvApi* api = nullptr;
    PlayerWorker* worker = nullptr;
    mpv_handle* handle = nullptr;
    Handler onEvent;
    std::weak_ptr<State> self;
    std::atomic<bool> pending {false};

    void drain()
    {
        // Cleared before reading: a wakeup that comes during the loop then posts a fresh job.
        // Cleared afterwards, it could be swallowed and its event left waiting.
        pending = false;
        for (;;) {
            // A timeout of zero returns at once, with MPV_EVENT_NONE when the queue is empty.
            mpv_event* event = api->waitEvent(handle, 0);
            if (!event || event->event_id == MPV_EVENT_NONE)
                return;
            onEvent(*event);
        }
    }
};

MpvEventPump::MpvEventPump(
    const MpvApi& api, PlayerWorker& worker, mpv_handle* handle, Handler onEvent)
    : m_state(std::make_shared<State>())
{
    m_state->api = &api;
    m_state->worker = &worker;
    m_state->handle = handle;
    m_state->onEvent = std::move(onEvent);
    m_state->self = m_state;
    api.setWakeupCallback(handle, &MpvEventPump::onWakeup, m_state.get());
}

MpvEventPump::~MpvEventPump() = default;

void MpvEventPump::onWakeup(void* context)
{
    auto* state = static_cast<State*>(context);
    // One read job at a time is enough: it reads every event waiting.
    if (state->pending.exchange(true))
        return;
    // The weak pointer makes a job that runs after the pump is gone do nothing.
    state->worker->post([weak = state->self] {
        if (const auto alive = weak.lock())
            alive->drain();
    });
}
