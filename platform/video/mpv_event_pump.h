#pragma once

#include "platform/video/mpv_api.h"

#include <functional>
#include <memory>

class PlayerWorker;

// Reads a player's libmpv events on the player worker. libmpv's wakeup callback (on one of
// libmpv's threads) posts one read job at a time; the job hands every waiting event to the
// handler. Worker only: made once the handle is initialised, and dropped only after the handle
// is destroyed, because libmpv may call the wakeup callback until then.
class MpvEventPump {
public:
    using Handler = std::function<void(const mpv_event& event)>;

    MpvEventPump(const MpvApi& api, PlayerWorker& worker, mpv_handle* handle, Handler onEvent);
    ~MpvEventPump();
    MpvEventPump(const MpvEventPump&) = delete;
    MpvEventPump& operator=(const MpvEventPump&) = delete;

private:
    struct State;
    static void onWakeup(void* context);

    // Shared with the read jobs only weakly: a job posted before the pump went finds nothing.
    std::shared_ptr<State> m_state;
};
