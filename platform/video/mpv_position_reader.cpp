#include "mpv_position_reader.h"

#include "player_worker.h"

#include <atomic>

namespace {

// Which value an answer is for, kept in the low bits of the reply's tag; the request's number
// is above them, so that a late answer to an abandoned request is recognised.
enum Value : uint64_t { timePosValue = 0, durationValue = 1, pauseValue = 2, valueCount = 3 };
constexpr int valueBits = 2;

uint64_t tagOf(uint64_t request, Value value)
{
    return (request << valueBits) | value;
}

} // namespace

// What libmpv's wakeup callback sees. It lives until the callback is removed, after which
// libmpv calls it no more; jobs it posted find the reader through the weak pointer.
struct MpvPositionReader::Link {
    PlayerWorker* worker = nullptr;
    std::weak_ptr<MpvPositionReader> reader;
    std::atomic<bool> pending {false};
};

std::shared_ptr<MpvPositionReader> MpvPositionReader::create(
    const MpvApi& api, PlayerWorker& worker, mpv_handle* handle, Deliver deliver)
{
    std::shared_ptr<MpvPositionReader> reader(
        new MpvPositionReader(api, handle, std::move(deliver)));
    reader->m_link = std::make_unique<Link>();
    reader->m_link->worker = &worker;
    reader->m_link->reader = reader;
    api.setWakeupCallback(handle, &MpvPositionReader::onWakeup, reader->m_link.get());
    return reader;
}

MpvPositionReader::MpvPositionReader(const MpvApi& api, mpv_handle* handle, Deliver deliver)
    : m_api(&api)
    , m_handle(handle)
    , m_deliver(std::move(deliver))
{ }

MpvPositionReader::~MpvPositionReader()
{
    release();
}

void MpvPositionReader::release()
{
    if (!m_handle)
        return;
    // libmpv removes the callback under the lock it calls it with: none runs after this.
    m_api->setWakeupCallback(m_handle, nullptr, nullptr);
    m_handle = nullptr;
    m_link.reset();
}

void MpvPositionReader::request()
{
    if (!m_handle || m_waiting)
        return;
    const uint64_t number = ++m_requests;
    m_waiting = true;
    m_answered = 0;
    m_position = {};
    const bool asked = m_api->getPropertyAsync(
                           m_handle, tagOf(number, timePosValue), "time-pos", MPV_FORMAT_DOUBLE)
            >= 0
        && m_api->getPropertyAsync(
               m_handle, tagOf(number, durationValue), "duration", MPV_FORMAT_DOUBLE)
            >= 0
        && m_api->getPropertyAsync(m_handle, tagOf(number, pauseValue), "pause", MPV_FORMAT_FLAG)
            >= 0;
    // libmpv refused a request (its reply queue is full): try again on the next one.
    if (!asked)
        m_waiting = false;
}

// Called by libmpv on one of its own threads, where no libmpv call may be made: post one
// draining job at a time, nothing more.
void MpvPositionReader::onWakeup(void* context)
{
    auto* link = static_cast<Link*>(context);
    if (link->pending.exchange(true))
        return;
    link->worker->post([reader = link->reader] {
        if (const std::shared_ptr<MpvPositionReader> alive = reader.lock())
            alive->drainEvents();
    });
}

void MpvPositionReader::drainEvents()
{
    if (!m_handle)
        return;
    // Cleared before draining, so that events arriving meanwhile post another job.
    m_link->pending = false;
    // libmpv calls the wakeup callback again only after an empty poll.
    while (true) {
        const mpv_event* event = m_api->waitEvent(m_handle, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        if (event->event_id != MPV_EVENT_GET_PROPERTY_REPLY || !m_waiting
            || (event->reply_userdata >> valueBits) != m_requests)
            continue;
        const auto* property = static_cast<const mpv_event_property*>(event->data);
        const bool read = event->error >= 0 && property && property->data;
        switch (event->reply_userdata & ((1u << valueBits) - 1)) {
        case timePosValue:
            if (read && property->format == MPV_FORMAT_DOUBLE)
                m_position.timePos = *static_cast<const double*>(property->data);
            break;
        case durationValue:
            if (read && property->format == MPV_FORMAT_DOUBLE)
                m_position.duration = *static_cast<const double*>(property->data);
            break;
        case pauseValue:
            if (read && property->format == MPV_FORMAT_FLAG)
                m_position.paused = *static_cast<const int*>(property->data);
            break;
        default:
            continue;
        }
        if (++m_answered == valueCount) {
            m_waiting = false;
            m_deliver(m_position);
            if (!m_handle)
                return; // released by the delivery
        }
    }
}
