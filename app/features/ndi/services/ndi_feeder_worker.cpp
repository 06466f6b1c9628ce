#include "ndi_feeder_worker.h"

#include "core/log/debug_log.h"
#include "features/ndi/services/feeder_mailbox.h"
#include "features/ndi/services/mpv_sw_bindings.h"
#include "features/ndi/services/ndi_feeder_frames.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/time/clock.h"
#include "platform/video/mpv_owners.h"
#include "platform/video/video_position.h"

#include <QDebug>
#include <QVariantMap>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>

using namespace ndi_feeder;

namespace {

std::atomic<int> g_liveWorkers {0};

void workerLogLine(const QString& text)
{
    qDebug().noquote() << QLatin1String(LogArea::ndiFeeder) + text;
}

// A libmpv double as whole milliseconds, rounded; anything that is not a number or does not
// fit an int counts as 0.
int roundedMs(double seconds)
{
    const double ms = std::round(seconds * 1000.0);
    if (!std::isfinite(ms) || ms > double(std::numeric_limits<int>::max())
        || ms < double(std::numeric_limits<int>::min()))
        return 0;
    return int(ms);
}

QString describeFeederError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

class IsolateFeeder;

// What libmpv's update callback reaches, from one of libmpv's threads: it only posts one
// update at a time to the worker's loop.
struct UpdateLink : std::enable_shared_from_this<UpdateLink> {
    std::shared_ptr<FeederMailbox> door;
    IsolateFeeder* feeder = nullptr;
    std::atomic<bool> pending {false};
};

// The worker's state. Everything here runs on the worker's thread.
class IsolateFeeder {
public:
    IsolateFeeder(std::shared_ptr<FeederMailbox> replyPort, Clock& clock,
        const NdiFeederEnvironment& environment)
        : m_replyPort(std::move(replyPort))
        , m_clock(clock)
        , m_environment(environment)
        , m_pacingStartMs(clock.steadyMs())
        , m_statisticsStartMs(clock.steadyMs())
    { }

    ~IsolateFeeder() { dispose(); }

    void attach(std::shared_ptr<FeederMailbox> commandPort)
    {
        m_commandPort = std::move(commandPort);
    }

    // Every command map. A message that is not a map, or names no known command, is ignored.
    void handle(const QVariant& message)
    {
        if (message.typeId() != QMetaType::QVariantMap)
            return;
        const QVariantMap map = message.toMap();
        const QString command = map.value(QStringLiteral("cmd")).toString();
        guarded(QStringLiteral("command \"%1\"").arg(command), [&] { dispatch(command, map); });
    }

    // Releases everything; each step is skipped when its object is absent, and a failure of
    // one does not stop the others.
    void dispose()
    {
        m_noFrameTimer.reset();
        m_positionTimer.reset();
        if (m_timerAlive)
            *m_timerAlive = false;
        // The render context goes before the handle it was made on; after it is freed libmpv
        // calls the update callback no more.
        m_renderContext.reset();
        m_handle.reset();
        if (m_updateLink) {
            m_updateLink->feeder = nullptr;
            m_updateLink.reset();
        }
        m_frames.reset();
        // Only now: nothing can send through the instance any more.
        m_instance.reset();
        m_ndi.reset();
    }

    // The worker's exit through a failure: release, say why, close the command mailbox.
    void failWith(const QString& text)
    {
        try {
            dispose();
        } catch (...) {
            workerLogLine(QStringLiteral("release after a failure failed too: ")
                + describeFeederError(std::current_exception()));
        }
        m_replyPort->send(QVariantMap {{QStringLiteral("error"), text}});
        end();
    }

    void onUpdate()
    {
        guarded(QStringLiteral("update"), [this] { update(); });
    }

private:
    template<class F> void guarded(const QString& where, F&& work)
    {
        try {
            work();
        } catch (...) {
            onFatal(describeFeederError(std::current_exception()), QStringLiteral("at ") + where);
        }
    }

    void onFatal(const QString& error, const QString& stack)
    {
        failWith(QStringLiteral("feeder crashed: ") + error + QLatin1Char('\n') + stack);
    }

    void end()
    {
        if (m_commandPort)
            m_commandPort->close();
        QThread::currentThread()->quit();
    }

    void dispatch(const QString& command, const QVariantMap& map)
    {
        if (command == QLatin1String("start"))
            start(map);
        else if (command == QLatin1String("load"))
            load(map.value(QStringLiteral("path")).toString(),
                map.value(QStringLiteral("background")).toBool(),
                map.value(QStringLiteral("dimPct")).toInt());
        else if (command == QLatin1String("text"))
            setText(map.value(QStringLiteral("frame")));
        else if (command == QLatin1String("pause"))
            setProperty("pause", map.value(QStringLiteral("paused")).toBool() ? "yes" : "no");
        else if (command == QLatin1String("loop"))
            setProperty("loop-file", map.value(QStringLiteral("loop")).toBool() ? "inf" : "no");
        else if (command == QLatin1String("seek"))
            seek(map.value(QStringLiteral("ms")).toLongLong(),
                map.value(QStringLiteral("exact")).toBool());
        else if (command == QLatin1String("mute"))
            return; // muted from the start: the stream carries no sound
        else if (command == QLatin1String("stop"))
            stop();
    }

    void start(const QVariantMap& map)
    {
        // One start per worker: the handle sends it once.
        if (m_mpv)
            return;
        QString failure;
        m_mpv = MpvSwBindings::tryLoad(
            m_environment.mpv ? m_environment.mpv : &MpvApi::real(), &failure);
        if (!m_mpv)
            return failWith(QStringLiteral("feeder: ") + failure);

        NdiRuntimeLoader& loader
            = m_environment.ndiLoader ? *m_environment.ndiLoader : NdiRuntimeLoader::shared();
        m_ndi = loader.tryLoad();
        if (!m_ndi)
            return failWith(QStringLiteral("feeder: ") + loader.lastFailure());

        m_instance = map.value(QStringLiteral("ndiAddr")).value<NdiInstanceRef>().instance;
        if (!m_instance)
            return failWith(QStringLiteral("feeder: no NDI sender instance"));
        m_path = map.value(QStringLiteral("path")).toString();
        m_background = map.value(QStringLiteral("background")).toBool();
        m_dimPct = map.value(QStringLiteral("dimPct")).toInt();

        m_frames = std::make_unique<NdiFeederFrames>();
        m_frames->fillDim(m_dimPct);
        const QVariant text = map.value(QStringLiteral("text"));
        if (text.typeId() == QMetaType::QByteArray)
            m_frames->setText(text.toByteArray());
        m_frames->recomposeOverlay();

        const MpvApi& api = m_mpv->api();
        m_handle = MpvHandle(api, api.create());
        if (!m_handle)
            return failWith(QStringLiteral("feeder: mpv_create failed"));
        const std::pair<const char*, const char*> options[] = {
            {"vo", "libmpv"},
            {"hwdec", "auto-copy"},
            {"loop-file", "inf"},
            {"keep-open", "yes"},
            {"idle", "yes"},
            {"mute", "yes"},
            {"terminal", "no"},
        };
        for (const auto& [name, value] : options)
            api.setOptionString(m_handle.get(), name, value);
        if (api.initialize(m_handle.get()) < 0)
            return failWith(QStringLiteral("feeder: mpv_initialize failed"));
        if (!createSwRenderContext())
            return failWith(QStringLiteral("feeder: render context create failed"));

        m_updateLink = std::make_shared<UpdateLink>();
        m_updateLink->door = m_commandPort;
        m_updateLink->feeder = this;
        api.renderContextSetUpdateCallback(
            m_renderContext.get(), &IsolateFeeder::onMpvUpdate, m_updateLink.get());
        m_mpv->commandArgs(m_handle.get(), {QStringLiteral("loadfile"), m_path});

        m_timerAlive = std::make_shared<bool>(true);
        m_noFrameTimer = workerTimer(TimerMode::singleShot, [this] {
            if (!m_hasFrame)
                failWith(QStringLiteral("feeder: no frames within 8s (bad file?)"));
        });
        m_noFrameTimer->start(std::chrono::milliseconds(kNoFrameTimeoutMs));
        m_positionTimer = workerTimer(TimerMode::repeating,
            [this] { guarded(QStringLiteral("position report"), [this] { reportPosition(); }); });
        m_positionTimer->start(std::chrono::milliseconds(kPositionIntervalMs));

        m_replyPort->send(QVariantMap {{QStringLiteral("ok"), true}});
    }

    // A timer of the clock whose callback runs on this worker's loop, whichever thread the
    // clock fires on, and never once the worker has released its timers.
    std::unique_ptr<ClockTimer> workerTimer(TimerMode mode, std::function<void()> callback)
    {
        return m_clock.createTimer(mode,
            [door = std::weak_ptr<FeederMailbox>(m_commandPort), alive = m_timerAlive,
                callback = std::move(callback)] {
                if (const auto open = door.lock())
                    open->post([alive, callback] {
                        if (*alive)
                            callback();
                    });
            });
    }

    static void onMpvUpdate(void* context)
    {
        auto* link = static_cast<UpdateLink*>(context);
        if (link->pending.exchange(true))
            return;
        // libmpv calls no more once the render context is freed, which happens before the link
        // goes; the job keeps its own hold on the link, and finds the feeder gone after release.
        link->door->post([link = link->shared_from_this()] {
            link->pending = false;
            if (link->feeder)
                link->feeder->onUpdate();
        });
    }

    void update()
    {
        if (!m_renderContext)
            return;
        const MpvApi& api = m_mpv->api();
        if (!(api.renderContextUpdate(m_renderContext.get()) & MPV_RENDER_UPDATE_FRAME))
            return;
        const qint64 now = m_clock.steadyMs();
        if (m_hasFrame && now - m_pacingStartMs < m_pacingIntervalMs) {
            ++m_skipped;
            skipFrame();
            return;
        }
        m_pacingStartMs = now;
        renderAndSend();
    }

    void renderAndSend()
    {
        const qint64 renderStart = m_clock.steadyMs();
        if (m_frames->renderSw(m_mpv->api(), m_renderContext.get()) < 0)
            return;
        m_hasFrame = true;
        const qint64 renderMs = m_clock.steadyMs() - renderStart;
        m_renderMsSum += renderMs;
        m_pacingIntervalMs = pacingIntervalMs(renderMs);

        const qint64 blendStart = m_clock.steadyMs();
        const uchar* toSend = m_frames->compose(m_background);
        m_blendMsSum += m_clock.steadyMs() - blendStart;

        const qint64 sendStart = m_clock.steadyMs();
        m_frames->send(*m_ndi, m_instance.get(), toSend);
        const qint64 sentAt = m_clock.steadyMs();
        m_sendMsSum += sentAt - sendStart;
        ++m_framesSent;

        const qint64 elapsedMs = sentAt - m_statisticsStartMs;
        if (elapsedMs >= kStatisticsIntervalMs) {
            const qint64 frames = m_framesSent > 0 ? m_framesSent : 1;
            const auto average = [frames](qint64 sum) { return qRound64(double(sum) / frames); };
            workerLogLine(
                QStringLiteral("sw %1fps out (render=%2ms blend=%3ms send=%4ms skipped=%5)")
                    .arg(double(m_framesSent) * 1000.0 / double(elapsedMs), 0, 'f', 1)
                    .arg(average(m_renderMsSum))
                    .arg(average(m_blendMsSum))
                    .arg(average(m_sendMsSum))
                    .arg(m_skipped));
            m_renderMsSum = m_blendMsSum = m_sendMsSum = 0;
            m_framesSent = 0;
            m_skipped = 0;
            m_statisticsStartMs = sentAt;
        }
    }

    bool createSwRenderContext()
    {
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        mpv_render_context* raw = nullptr;
        const MpvApi& api = m_mpv->api();
        if (api.renderContextCreate(&raw, m_handle.get(), params) < 0 || !raw)
            return false;
        m_renderContext = MpvRenderContext(api, raw);
        return true;
    }

    void skipFrame()
    {
        if (!m_renderContext)
            return;
        int skip = 1;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_SKIP_RENDERING, &skip},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        m_mpv->api().renderContextRender(m_renderContext.get(), params);
    }

    // A text frame of any other size than 1920 × 1080 × 4 bytes is ignored.
    void setText(const QVariant& frame)
    {
        if (m_frames && frame.typeId() == QMetaType::QByteArray
            && m_frames->setText(frame.toByteArray()))
            m_frames->recomposeOverlay();
    }

    void load(const QString& path, bool background, int dimPct)
    {
        if (!m_handle)
            return;
        m_background = background;
        if (dimPct != m_dimPct) {
            m_dimPct = dimPct;
            m_frames->fillDim(m_dimPct);
            m_frames->recomposeOverlay();
        }
        m_path = path;
        m_mpv->api().setPropertyString(m_handle.get(), "pause", "no");
        m_mpv->commandArgs(m_handle.get(), {QStringLiteral("loadfile"), path});
    }

    void setProperty(const char* name, const char* value)
    {
        if (m_handle)
            m_mpv->api().setPropertyString(m_handle.get(), name, value);
    }

    void seek(qint64 ms, bool exact)
    {
        if (!m_handle)
            return;
        m_mpv->commandArgs(m_handle.get(),
            {QStringLiteral("seek"), seekSecondsText(ms),
                exact ? QStringLiteral("absolute+exact") : QStringLiteral("absolute")});
    }

    void reportPosition()
    {
        if (!m_handle)
            return;
        const MpvApi& api = m_mpv->api();
        double position = 0;
        double duration = 0;
        int paused = 0;
        if (api.getProperty(m_handle.get(), "time-pos", MPV_FORMAT_DOUBLE, &position) < 0)
            position = 0;
        if (api.getProperty(m_handle.get(), "duration", MPV_FORMAT_DOUBLE, &duration) < 0)
            duration = 0;
        if (api.getProperty(m_handle.get(), "pause", MPV_FORMAT_FLAG, &paused) < 0)
            paused = 0;
        m_replyPort->send(QVariantMap {
            {QStringLiteral("pos"), roundedMs(position)},
            {QStringLiteral("dur"), roundedMs(duration)},
            {QStringLiteral("playing"), paused == 0},
        });
    }

    void stop()
    {
        dispose();
        m_replyPort->send(QVariantMap {{QStringLiteral("stopped"), true}});
        end();
    }

    std::shared_ptr<FeederMailbox> m_replyPort;
    std::shared_ptr<FeederMailbox> m_commandPort;
    Clock& m_clock;
    NdiFeederEnvironment m_environment;

    std::optional<MpvSwBindings> m_mpv;
    std::shared_ptr<const NdiBindings> m_ndi;
    std::shared_ptr<void> m_instance;
    MpvHandle m_handle;
    MpvRenderContext m_renderContext;
    std::shared_ptr<UpdateLink> m_updateLink;

    QString m_path;
    bool m_background = false;
    int m_dimPct = 0;
    bool m_hasFrame = false;

    std::unique_ptr<NdiFeederFrames> m_frames;

    std::shared_ptr<bool> m_timerAlive;
    std::unique_ptr<ClockTimer> m_noFrameTimer;
    std::unique_ptr<ClockTimer> m_positionTimer;

    qint64 m_pacingStartMs;
    qint64 m_pacingIntervalMs = kMinPacingIntervalMs;

    qint64 m_statisticsStartMs;
    qint64 m_renderMsSum = 0;
    qint64 m_blendMsSum = 0;
    qint64 m_sendMsSum = 0;
    qint64 m_framesSent = 0;
    qint64 m_skipped = 0;
};

} // namespace

qint64 ndi_feeder::pacingIntervalMs(qint64 renderMs)
{
    return std::max(kMinPacingIntervalMs, renderMs * 3 / 2);
}

NdiFeederThread::NdiFeederThread(
    std::shared_ptr<FeederMailbox> replyPort, Clock& clock, NdiFeederEnvironment environment)
    : m_replyPort(std::move(replyPort))
    , m_clock(clock)
    , m_environment(environment)
{
    setObjectName(QStringLiteral("ndi-video-feeder"));
    ++g_liveWorkers;
    m_counted = true;
    // The thread cannot be killed, and the UI side may forget it before it ends: it lets go of
    // itself once finished.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

NdiFeederThread::~NdiFeederThread()
{
    wait();
    // A thread that never ran did not count itself out.
    if (m_counted)
        --g_liveWorkers;
}

int NdiFeederThread::liveWorkers()
{
    return g_liveWorkers;
}

void NdiFeederThread::run()
{
    {
        QObject context;
        std::shared_ptr<FeederMailbox> commandPort;
        try {
            IsolateFeeder feeder(m_replyPort, m_clock, m_environment);
            commandPort = FeederMailbox::open(
                &context, [&feeder](const QVariant& message) { feeder.handle(message); });
            feeder.attach(commandPort);
            m_replyPort->send(QVariant::fromValue(commandPort));
            exec();
            commandPort->close();
            feeder.dispose();
        } catch (...) {
            // Nothing should get here (every handler catches its own), but a worker that dies
            // still says why, as the runtime would.
            if (commandPort)
                commandPort->close();
            m_replyPort->send(QVariantList {describeFeederError(std::current_exception()),
                QStringLiteral("at the feeder worker's loop")});
        }
    }
    m_replyPort.reset();
    m_counted = false;
    --g_liveWorkers;
}
