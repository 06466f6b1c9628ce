#pragma once

#include "mpv_api.h"

#include <functional>
#include <memory>

class PlayerWorker;

// Where a player stands. A value libmpv could not give (no file open yet, no known duration)
// stays 0.
struct MpvPosition {
    double timePos = 0;
    double duration = 0;
    int paused = 0;
};

// Reads a player's "time-pos", "duration" and "pause" without holding up the player worker.
// A plain property read waits until libmpv's core thread has finished what it is doing, which
// under load took over 200 ms; every render job queued behind it waited as long, and libmpv
// dropped the picture it had announced. So the reads are asked for asynchronously and their
// answers collected from the handle's events, which a job on the worker drains whenever libmpv
// signals that some have come in. Every libmpv call still runs on the worker; other events are
// read and ignored.
class MpvPositionReader {
public:
    using Deliver = std::function<void(MpvPosition position)>;

    // Worker only. `deliver` runs on the worker, once for each completed request.
    static std::shared_ptr<MpvPositionReader> create(
        const MpvApi& api, PlayerWorker& worker, mpv_handle* handle, Deliver deliver);

    ~MpvPositionReader();
    MpvPositionReader(const MpvPositionReader&) = delete;
    MpvPositionReader& operator=(const MpvPositionReader&) = delete;

    // Worker only. Asks for the three values; while an earlier request is still unanswered
    // (libmpv's core is busy), this one is skipped, as a blocked read would have merged it.
    void request();

    // Worker only. Stops listening to the handle; must come before the handle is destroyed.
    void release();

private:
    struct Link;

    MpvPositionReader(const MpvApi& api, mpv_handle* handle, Deliver deliver);
    static void onWakeup(void* link);
    void drainEvents();

    const MpvApi* m_api;
    mpv_handle* m_handle;
    Deliver m_deliver;
    std::unique_ptr<Link> m_link;
    uint64_t m_requests = 0;
    bool m_waiting = false;
    int m_answered = 0;
    MpvPosition m_position;
};
