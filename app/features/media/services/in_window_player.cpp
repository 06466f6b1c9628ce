#include "in_window_player.h"

#include "platform/video/mpv_event_pump.h"
#include "platform/video/mpv_frame_renderer.h"
#include "platform/video/mpv_owners.h"
#include "platform/video/player_worker.h"
#include "platform/video/video_position.h"

#include <QPointer>
#include <atomic>
#include <cmath>

namespace {

enum EventKind { fileLoaded, fileFailed, timePos, duration, paused };

} // namespace

// Lives on the worker.
struct InWindowPlayer::Core {
    const MpvApi* api = &MpvApi::real();
    MpvHandle handle;
    std::shared_ptr<MpvFrameRenderer> renderer;
    // Dropped after the handle, which may wake it until it is destroyed.
    std::unique_ptr<MpvEventPump> events;
    QSize targetSize;
    // Reports go to the main thread through this (set once, before the handle exists).
    std::function<void(int kind, double value, QString text, quint64 generation)> toMain;
    // Files opened so far; the main thread counts them the same way, jobs running in order.
    quint64 generation = 0;
    void report(int kind, double value, const QString& text)
    {
        toMain(kind, value, text, generation);
    }
    std::function<void(VideoFrame frame)> deliver;
    bool initFailed = false;

    void destroy()
    {
        if (renderer)
            renderer->release();
        renderer.reset();
        handle.reset();
        events.reset();
    }
    ~Core() { destroy(); }

    // Worker only. Makes the handle and the renderer on first use; false when libmpv refuses.
    bool ensure(PlayerWorker& worker)
    {
        if (handle)
            return true;
        if (initFailed) {
            report(fileFailed, 0, QStringLiteral("player unavailable"));
            return false;
        }
        initFailed = true;
        MpvHandle made(*api, api->create());
        if (!made) {
            report(fileFailed, 0, QStringLiteral("mpv_create failed"));
            return false;
        }
        const std::pair<const char*, const char*> options[] = {
            {"vo", "libmpv"},
            {"hwdec", "no"},
            {"keep-open", "yes"},
            {"idle", "yes"},
            {"osc", "no"},
            {"input-default-bindings", "no"},
            {"input-vo-keyboard", "no"},
            {"terminal", "no"},
        };
        for (const auto& [name, value] : options)
            api->setOptionString(made.get(), name, value);
        if (api->initialize(made.get()) < 0) {
            report(fileFailed, 0, QStringLiteral("mpv_initialize failed"));
            return false;
        }
        renderer = MpvFrameRenderer::create(*api, worker, made.get(), deliver);
        if (!renderer) {
            report(fileFailed, 0, QStringLiteral("mpv render context failed"));
            return false;
        }
        handle = std::move(made);
        mpv_observe_property(handle.get(), timePos, "time-pos", MPV_FORMAT_DOUBLE);
        mpv_observe_property(handle.get(), duration, "duration", MPV_FORMAT_DOUBLE);
        mpv_observe_property(handle.get(), paused, "pause", MPV_FORMAT_FLAG);
        events = std::make_unique<MpvEventPump>(
            *api, worker, handle.get(), [this](const mpv_event& event) { onEvent(event); });
        renderer->setTargetSize(targetSize);
        initFailed = false;
        return true;
    }

    void onEvent(const mpv_event& event)
    {
        switch (event.event_id) {
        case MPV_EVENT_FILE_LOADED:
            report(fileLoaded, 0, {});
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<mpv_event_end_file*>(event.data);
            if (end && end->reason == MPV_END_FILE_REASON_ERROR)
                report(fileFailed, 0, QString::fromUtf8(mpv_error_string(end->error)));
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* property = static_cast<mpv_event_property*>(event.data);
            if (!property)
                break;
            if (property->format == MPV_FORMAT_DOUBLE && property->data)
                report(int(event.reply_userdata), *static_cast<double*>(property->data), {});
            else if (property->format == MPV_FORMAT_FLAG && property->data)
                report(int(event.reply_userdata), *static_cast<int*>(property->data), {});
            else if (property->format == MPV_FORMAT_NONE)
                report(int(event.reply_userdata), 0, {});
            break;
        }
        default:
            break;
        }
    }
};

InWindowPlayer::InWindowPlayer(QObject* parent)
    : QObject(parent)
    , m_worker(PlayerWorker::shared())
    , m_core(std::make_shared<Core>())
{
    PlayerWorker* worker = m_worker.get();
    QPointer<InWindowPlayer> self(this);
    // Reports carry the file they belong to, so a report of an earlier file never reaches the
    // next one.
    m_core->toMain = [worker, self](int kind, double value, QString text, quint64 generation) {
        worker->postToMain([self, kind, value, text, generation] {
            if (self)
                self->onEvent(kind, value, text, generation);
        });
    };
    // Pictures wait in a mailbox, so that a main thread that falls behind finds the newest and
    // not a queue of 8 MB pictures it has no more use for; the widget shows only the newest.
    auto mailbox = std::make_shared<VideoFrameMailbox>();
    m_core->deliver = [worker, self, mailbox](VideoFrame frame) {
        if (!mailbox->put(std::move(frame)))
            return;
        worker->postToMain([self, mailbox] {
            VideoFrameMailbox::Taken taken = mailbox->take();
            if (!self || taken.frames.empty())
                return;
            VideoFrame& newest = taken.frames.back();
            self->m_frame = std::move(newest.image);
            self->m_frameAnnouncedNs = newest.announcedNs;
            emit self->frameChanged();
        });
    };
}

InWindowPlayer::~InWindowPlayer()
{
    // The core may hold the last references to libmpv; it goes on the worker, where every
    // libmpv call belongs.
    m_worker->post([core = std::move(m_core)]() mutable {
        core->destroy();
        core.reset();
    });
}

void InWindowPlayer::post(std::function<void(Core&)> job)
{
    PlayerWorker* worker = m_worker.get();
    m_worker->post([worker, core = m_core, job = std::move(job)] {
        if (core->ensure(*worker))
            job(*core);
    });
}

void InWindowPlayer::open(const QString& path)
{
    m_path = path;
    m_loaded = false;
    m_failed = false;
    ++m_generation;
    m_positionMs = 0;
    m_durationMs = 0;
    const bool muted = m_muted;
    const bool loop = m_loop;
    PlayerWorker* worker = m_worker.get();
    m_worker->post([worker, core = m_core, path, muted, loop] {
        ++core->generation;
        if (!core->ensure(*worker))
            return;
        core->api->setPropertyString(core->handle.get(), "volume", muted ? "0" : "100");
        core->api->setPropertyString(core->handle.get(), "loop-file", loop ? "inf" : "no");
        core->api->setPropertyString(core->handle.get(), "pause", "no");
        mpvCommand(*core->api, core->handle.get(), {QStringLiteral("loadfile"), path});
    });
}

void InWindowPlayer::play()
{
    post([](Core& core) { core.api->setPropertyString(core.handle.get(), "pause", "no"); });
}

void InWindowPlayer::pause()
{
    post([](Core& core) { core.api->setPropertyString(core.handle.get(), "pause", "yes"); });
}

void InWindowPlayer::seek(qint64 positionMs, bool exact)
{
    const QString seconds = seekSecondsText(std::max<qint64>(0, positionMs));
    post([seconds, exact](Core& core) {
        mpvCommand(*core.api, core.handle.get(),
            {QStringLiteral("seek"), seconds,
                exact ? QStringLiteral("absolute+exact") : QStringLiteral("absolute")});
    });
}

void InWindowPlayer::setMuted(bool muted)
{
    m_muted = muted;
    post([muted](Core& core) {
        core.api->setPropertyString(core.handle.get(), "volume", muted ? "0" : "100");
    });
}

void InWindowPlayer::setLoop(bool loop)
{
    m_loop = loop;
    post([loop](Core& core) {
        core.api->setPropertyString(core.handle.get(), "loop-file", loop ? "inf" : "no");
    });
}

void InWindowPlayer::setTargetSize(QSize pixels)
{
    m_worker->post([core = m_core, pixels] {
        core->targetSize = pixels;
        if (core->renderer)
            core->renderer->setTargetSize(pixels);
    });
}

void InWindowPlayer::fail(const QString& message)
{
    if (m_failed)
        return;
    m_failed = true;
    emit failed(message);
}

void InWindowPlayer::onEvent(int kind, double value, const QString& text, quint64 generation)
{
    if (generation != m_generation)
        return;
    switch (kind) {
    case fileLoaded:
        if (!m_loaded && !m_failed) {
            m_loaded = true;
            emit loaded();
        }
        break;
    case fileFailed:
        fail(text);
        break;
    case timePos: {
        const qint64 ms = positionMsFromSeconds(value);
        if (ms != m_positionMs) {
            m_positionMs = ms;
            emit positionChanged(ms);
        }
        break;
    }
    case duration: {
        const qint64 ms = positionMsFromSeconds(value);
        if (ms != m_durationMs) {
            m_durationMs = ms;
            emit durationChanged(ms);
        }
        break;
    }
    case paused: {
        const bool playing = value == 0;
        if (playing != m_playing) {
            m_playing = playing;
            emit playingChanged(playing);
        }
        break;
    }
    default:
        break;
    }
}
