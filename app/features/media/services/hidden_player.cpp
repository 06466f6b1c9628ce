#include "hidden_player.h"

#include "platform/video/mpv_event_pump.h"
#include "platform/video/mpv_owners.h"
#include "platform/video/player_worker.h"

#include <QFileInfo>
#include <QPointer>
#include <atomic>
#include <cstring>

namespace {

enum Report { widthReport, heightReport, failedReport, startedReport };

std::atomic<int> g_liveCount {0};

// The picture of a "screenshot-raw" reply, copied out of libmpv's memory; null when the reply
// is not one.
QImage imageFromNode(const mpv_node& node)
{
    if (node.format != MPV_FORMAT_NODE_MAP || !node.u.list)
        return {};
    qint64 width = 0, height = 0, stride = 0;
    QByteArray format;
    const mpv_byte_array* data = nullptr;
    const mpv_node_list* list = node.u.list;
    for (int i = 0; i < list->num; ++i) {
        const char* key = list->keys[i];
        const mpv_node& value = list->values[i];
        if (value.format == MPV_FORMAT_INT64) {
            if (!std::strcmp(key, "w"))
                width = value.u.int64;
            else if (!std::strcmp(key, "h"))
                height = value.u.int64;
            else if (!std::strcmp(key, "stride"))
                stride = value.u.int64;
        } else if (value.format == MPV_FORMAT_STRING && !std::strcmp(key, "format")) {
            format = value.u.string;
        } else if (value.format == MPV_FORMAT_BYTE_ARRAY && !std::strcmp(key, "data")) {
            data = value.u.ba;
        }
    }
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || !data || !data->data)
        return {};
    // Both are 32-bit pixels with blue in the lowest byte; the fourth byte of "bgr0" is padding.
    QImage::Format qtFormat;
    if (format == "bgr0")
        qtFormat = QImage::Format_RGB32;
    else if (format == "bgra")
        qtFormat = QImage::Format_ARGB32;
    else
        return {};
    const qsizetype rowBytes = qsizetype(width) * 4;
    if (stride < rowBytes || qsizetype(data->size) < stride * (height - 1) + rowBytes)
        return {};
    QImage image(int(width), int(height), qtFormat);
    if (image.isNull())
        return {};
    const auto* source = static_cast<const uchar*>(data->data);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        std::memcpy(row, source + stride * y, size_t(rowBytes));
        if (qtFormat == QImage::Format_RGB32) {
            for (qint64 x = 0; x < width; ++x)
                row[x] |= 0xff000000u;
        }
    }
    return image;
}

} // namespace

// Lives on the worker.
struct HiddenPlayer::Core {
    const MpvApi* api = &MpvApi::real();
    MpvHandle handle;
    // Dropped after the handle, which may wake it until it is destroyed.
    std::unique_ptr<MpvEventPump> events;
    std::function<void(int kind, qint64 value, QString text)> toMain;
    std::function<void(QImage frame)> frameToMain;

    void destroy()
    {
        if (handle) {
            handle.reset();
            --g_liveCount;
        }
        events.reset();
    }
    ~Core() { destroy(); }

    bool create(PlayerWorker& worker)
    {
        MpvHandle made(*api, api->create());
        if (!made)
            return false;
        ++g_liveCount;
        handle = std::move(made);
        const std::pair<const char*, const char*> options[] = {
            {"vo", "null"},
            {"ao", "null"},
            {"volume", "0"},
            {"config", "no"},
            {"load-scripts", "no"},
            {"ytdl", "no"},
            {"input-default-bindings", "no"},
            {"input-vo-keyboard", "no"},
            {"osc", "no"},
            // Nor the scripts built into libmpv (statistics, console, automatic profiles):
            // each starts an interpreter, and the console loads the system's fonts, on every
            // player.
            {"load-stats-overlay", "no"},
            {"load-osd-console", "no"},
            {"load-auto-profiles", "no"},
            // Nothing is looked for beside the file.
            {"sub-auto", "no"},
            {"audio-file-auto", "no"},
            {"cover-art-auto", "no"},
            {"terminal", "no"},
            {"hwdec", "no"},
            // One decoding thread: a poster needs the first frames only, and frame threads
            // would each decode (and allocate for) a frame ahead before the first one shows,
            // which made a cold start several times slower.
            {"vd-lavc-threads", "1"},
            // The last frame stays up at the end of a short clip, so there is one to take.
            {"keep-open", "yes"},
            {"idle", "yes"},
        };
        for (const auto& [name, value] : options)
            api->setOptionString(handle.get(), name, value);
        if (api->initialize(handle.get()) < 0)
            return false;
        mpv_observe_property(handle.get(), widthReport, "width", MPV_FORMAT_INT64);
        mpv_observe_property(handle.get(), heightReport, "height", MPV_FORMAT_INT64);
        events = std::make_unique<MpvEventPump>(
            *api, worker, handle.get(), [this](const mpv_event& event) { onEvent(event); });
        return true;
    }

    void onEvent(const mpv_event& event)
    {
        if (event.event_id == MPV_EVENT_PLAYBACK_RESTART) {
            toMain(startedReport, 0, {});
        } else if (event.event_id == MPV_EVENT_END_FILE) {
            const auto* end = static_cast<mpv_event_end_file*>(event.data);
            if (end && end->reason == MPV_END_FILE_REASON_ERROR)
                toMain(failedReport, 0, QString::fromUtf8(mpv_error_string(end->error)));
        } else if (event.event_id == MPV_EVENT_PROPERTY_CHANGE) {
            const auto* property = static_cast<mpv_event_property*>(event.data);
            if (!property)
                return;
            const qint64 value = property->format == MPV_FORMAT_INT64 && property->data
                ? *static_cast<int64_t*>(property->data)
                : 0;
            toMain(int(event.reply_userdata), value, {});
        }
    }

    QImage takeFrame()
    {
        if (!handle)
            return {};
        const char* arguments[] = {"screenshot-raw", "video", nullptr};
        mpv_node result {};
        if (mpv_command_ret(handle.get(), arguments, &result) < 0)
            return {};
        QImage image = imageFromNode(result);
        mpv_free_node_contents(&result);
        return image;
    }
};

HiddenPlayer::HiddenPlayer(QObject* parent)
    : QObject(parent)
    , m_worker(PlayerWorker::shared())
    , m_core(std::make_shared<Core>())
{
    PlayerWorker* worker = m_worker.get();
    QPointer<HiddenPlayer> self(this);
    m_core->toMain = [worker, self](int kind, qint64 value, QString text) {
        worker->postToMain([self, kind, value, text] {
            if (self)
                self->onReport(kind, value, text);
        });
    };
    m_core->frameToMain = [worker, self](QImage frame) {
        worker->postToMain([self, frame] {
            if (self)
                emit self->frameTaken(frame);
        });
    };
}

HiddenPlayer::~HiddenPlayer()
{
    m_worker->post([core = std::move(m_core)]() mutable {
        core->destroy();
        core.reset();
    });
}

int HiddenPlayer::liveCount()
{
    return g_liveCount.load();
}

void HiddenPlayer::open(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    PlayerWorker* worker = m_worker.get();
    m_worker->post([worker, core = m_core, absolute] {
        if (!core->handle && !core->create(*worker)) {
            core->destroy();
            core->toMain(failedReport, 0, QStringLiteral("the player could not be started"));
            return;
        }
        // The path is an argument of its own: nothing in a file name is read as an option.
        if (mpvCommand(*core->api, core->handle.get(), {QStringLiteral("loadfile"), absolute}) < 0)
            core->toMain(failedReport, 0, QStringLiteral("loadfile refused"));
    });
}

void HiddenPlayer::pause()
{
    m_worker->post([core = m_core] {
        if (core->handle)
            core->api->setPropertyString(core->handle.get(), "pause", "yes");
    });
}

void HiddenPlayer::takeFrame()
{
    m_worker->post([core = m_core] { core->frameToMain(core->takeFrame()); });
}

void HiddenPlayer::onReport(int kind, qint64 value, const QString& text)
{
    switch (kind) {
    case widthReport:
    case heightReport: {
        const int pixels = value > 0 && value < (1 << 20) ? int(value) : 0;
        int& field = kind == widthReport ? m_width : m_height;
        if (field == pixels)
            return;
        field = pixels;
        emit sizeChanged();
        emit changed();
        break;
    }
    case startedReport:
        if (m_started)
            return;
        m_started = true;
        emit changed();
        break;
    case failedReport:
        if (m_failed)
            return;
        m_failed = true;
        emit failed(text);
        emit changed();
        break;
    default:
        break;
    }
}
