#include "casting_plugin.h"

#include "display_registry.h"
#include "output_window.h"
#include "platform/channels/cast_frame.h"
#include "platform/channels/channel_errors.h"
#include "platform/channels/channel_messenger.h"
#include "platform/pixels/red_blue_swap.h"
#include "platform/video/mpv_frame_renderer.h"
#include "platform/video/mpv_owners.h"
#include "platform/video/mpv_position_reader.h"
#include "platform/video/video_position.h"
#include "video_views.h"

#include <QCoreApplication>
#include <QDebug>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

std::optional<MethodChannel>& channelSlot()
{
    static std::optional<MethodChannel> slot;
    return slot;
}

QString castingLogLine(const QString& text)
{
    return QString::fromLatin1(CastingPlugin::logPrefix) + text;
}

// Reads one call's argument map. Every accessor answers none when the key is missing or holds
// another kind of value; the handlers turn that into their BAD_ARGS message.
class Arguments {
public:
    explicit Arguments(const QVariant& arguments)
        : m_isMap(arguments.typeId() == QMetaType::QVariantMap)
        , m_map(m_isMap ? arguments.toMap() : QVariantMap {})
    { }

    std::optional<QString> text(const char* key) const
    {
        const QVariant value = m_map.value(QString::fromLatin1(key));
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        return value.toString();
    }

    // The bytes under `key`, taken out of the map: once the caller's own copy of the arguments
    // is gone, the returned array is their only owner and may be written in place.
    std::optional<QByteArray> takeBytes(const char* key)
    {
        QVariant value = m_map.take(QString::fromLatin1(key));
        if (value.typeId() != QMetaType::QByteArray)
            return std::nullopt;
        QByteArray bytes = value.toByteArray();
        value = QVariant();
        return bytes;
    }

    std::optional<QByteArray> bytes(const char* key) const
    {
        const QVariant value = m_map.value(QString::fromLatin1(key));
        if (value.typeId() != QMetaType::QByteArray)
            return std::nullopt;
        return value.toByteArray();
    }

    // A number read as an integer; a fractional one is truncated. Values outside the
    // symmetric 64-bit range (and NaN) count as not convertible.
    std::optional<qint64> integer(const char* key) const
    {
        const QVariant value = m_map.value(QString::fromLatin1(key));
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
            return value.toLongLong();
        case QMetaType::LongLong:
            // The one value whose magnitude has no positive counterpart is refused, so that
            // sizes can be multiplied without a special case.
            if (value.toLongLong() == std::numeric_limits<qint64>::min())
                return std::nullopt;
            return value.toLongLong();
        case QMetaType::ULongLong: {
            const qulonglong unsignedValue = value.toULongLong();
            if (unsignedValue > qulonglong(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            return qint64(unsignedValue);
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            const double truncated = std::trunc(value.toDouble());
            // 2^63 is exact as a double; anything from there on does not fit.
            if (!std::isfinite(truncated) || truncated >= 9223372036854775808.0
                || truncated <= -9223372036854775808.0)
                return std::nullopt;
            return qint64(truncated);
        }
        default:
            return std::nullopt;
        }
    }

    std::optional<bool> flag(const char* key) const
    {
        const QVariant value = m_map.value(QString::fromLatin1(key));
        if (value.typeId() != QMetaType::Bool)
            return std::nullopt;
        return value.toBool();
    }

private:
    bool m_isMap;
    QVariantMap m_map;
};

[[noreturn]] void badArgs(const char* message)
{
    throw PlatformException(QStringLiteral("BAD_ARGS"), QString::fromLatin1(message));
}

// width × 4 × height, exact for every pair of 64-bit sizes (the channel's integers).
struct FrameLength {
    bool negative = false;
    unsigned __int128 magnitude = 0;

    FrameLength(qint64 width, qint64 height)
    {
        const auto absolute = [](qint64 v) { return v < 0 ? 0 - quint64(v) : quint64(v); };
        negative = width != 0 && height != 0 && ((width < 0) != (height < 0));
        magnitude = (unsigned __int128)absolute(width) * absolute(height) * 4u;
    }

    bool exceeds(qsizetype byteCount) const
    {
        return !negative && magnitude > (unsigned __int128)byteCount;
    }

    QString text() const
    {
        if (magnitude == 0)
            return QStringLiteral("0");
        QString digits;
        for (unsigned __int128 rest = magnitude; rest > 0; rest /= 10)
            digits.prepend(QChar(u'0' + int(rest % 10)));
        return negative ? QLatin1Char('-') + digits : digits;
    }
};

void releaseFrameBytes(void* bytes)
{
    delete static_cast<QByteArray*>(bytes);
}

constexpr int positionIntervalMs = 300;

} // namespace

// One output window's libmpv player. Used on the player worker only, where `destroy` frees the
// render context before the handle, as libmpv requires.
struct OutputPlayer {
    MpvHandle handle;
    std::shared_ptr<MpvFrameRenderer> renderer;
    std::shared_ptr<MpvPositionReader> positions;

    void destroy()
    {
        if (positions)
            positions->release();
        positions.reset();
        if (renderer)
            renderer->release();
        renderer.reset();
        handle.reset();
    }
    ~OutputPlayer() { destroy(); }
};

void CastingPlugin::registerWith(ChannelMessenger& messenger)
{
    if (DisplayRegistry* displays = DisplayRegistry::forApplication())
        registerWith(messenger, *displays);
}

std::shared_ptr<CastingPlugin> CastingPlugin::registerWith(ChannelMessenger& messenger,
    DisplayRegistry& displays, const MpvApi* mpv, std::shared_ptr<PlayerWorker> worker)
{
    MethodChannel channel(QString::fromLatin1(channelName), messenger, ChannelSide::host);
    auto plugin = std::make_shared<CastingPlugin>(displays, channel, mpv, std::move(worker));
    channel.setMethodCallHandler(
        [plugin](MethodCall call) { return plugin->handle(std::move(call)); });
    channelSlot() = channel;
    return plugin;
}

std::optional<MethodChannel> CastingPlugin::channel()
{
    return channelSlot();
}

CastingPlugin::CastingPlugin(DisplayRegistry& displays, std::optional<MethodChannel> appChannel,
    const MpvApi* mpv, std::shared_ptr<PlayerWorker> worker)
    : m_displays(&displays)
    , m_appChannel(std::move(appChannel))
    , m_mpv(mpv ? mpv : &MpvApi::real())
    , m_worker(worker ? std::move(worker) : PlayerWorker::shared())
{
    // A pulled cable must not leave a window behind on whatever screen Qt moves it to.
    connect(&displays, &DisplayRegistry::displayRemoved, this, [this](const QString& displayId) {
        if (m_windows.count(displayId)) {
            qInfo().noquote() << castingLogLine(
                QStringLiteral("display %1 disconnected; hiding its cast window").arg(displayId));
            teardownVideo(displayId);
            hideWindow(displayId);
        }
    });
    connect(&displays, &DisplayRegistry::screensChanged, this, [this] { leaveTheConsole(); });
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { handleCloseAll(); });
}

bool CastingPlugin::holdsTheConsole(QScreen* screen) const
{
    return m_displays && screen && m_displays->source().focusedWindowScreen() == screen;
}

void CastingPlugin::leaveTheConsole()
{
    if (!m_displays)
        return;
    for (const auto& [displayId, window] : m_windows) {
        if (!window->isVisible() || !holdsTheConsole(m_displays->screenFor(displayId)))
            continue;
        qInfo().noquote() << castingLogLine(
            QStringLiteral("display %1 now holds the console; hiding its cast window")
                .arg(displayId));
        teardownVideo(displayId);
        hideWindow(displayId);
    }
}

CastingPlugin::~CastingPlugin()
{
    // Players still running are destroyed on the worker, before it can end.
    m_castPosTimer.clear();
    for (auto& [displayId, player] : m_castMpv)
        m_worker->post([player = std::move(player)] { player->destroy(); });
    m_castMpv.clear();
}

CastingPlugin::DisplayVideo CastingPlugin::videoOf(const QString& displayId) const
{
    DisplayVideo video;
    video.hasPlayer = m_castMpv.count(displayId) > 0;
    video.background = m_castBgVideoMode.count(displayId) > 0;
    const auto find = [&displayId](const auto& store) {
        const auto found = store.find(displayId);
        return found == store.end() ? nullptr : found->second.data();
    };
    video.video = find(m_castVideoView);
    video.dim = find(m_castDimView);
    video.overlay = find(m_castOverlayView);
    video.cover = find(m_castCoverView);
    if (const auto pump = m_castPosTimer.find(displayId); pump != m_castPosTimer.end())
        video.positionPump = pump->second.serial;
    return video;
}

OutputWindow* CastingPlugin::windowFor(const QString& displayId) const
{
    const auto found = m_windows.find(displayId);
    return found == m_windows.end() ? nullptr : found->second.get();
}

QCoro::Task<QVariant> CastingPlugin::handle(MethodCall call)
{
    const QString& method = call.method;
    const QVariant& arguments = call.arguments;
    if (method == u"getDisplays")
        co_return getDisplays();
    if (method == u"openCastWindow")
        co_return handleOpen(arguments);
    if (method == u"closeCastWindow")
        co_return handleClose(arguments);
    if (method == u"closeAll")
        co_return handleCloseAll();
    if (method == u"pushCastFrame")
        co_return handlePushCastFrame(std::move(call.arguments));
    if (method == u"videoGoLive")
        co_return handleVideoGoLive(arguments);
    if (method == u"videoStop")
        co_return handleVideoStop(arguments);
    if (method == u"videoBlackout")
        co_return handleVideoBlackout(arguments);
    if (method == u"videoPlay")
        co_return handleVideoSetPause(arguments, false);
    if (method == u"videoPause")
        co_return handleVideoSetPause(arguments, true);
    if (method == u"videoSeek")
        co_return handleVideoSeek(arguments);
    if (method == u"videoSetLoop")
        co_return handleVideoSetLoop(arguments);
    if (method == u"videoSetMuted")
        co_return handleVideoSetMuted(arguments);
    throw MethodNotImplemented {};
}

QVariant CastingPlugin::getDisplays()
{
    if (!m_displays)
        return QVariantList {};
    // The console may have been moved onto an output's screen since the last look.
    leaveTheConsole();
    return m_displays->displayRecords();
}

QVariant CastingPlugin::handleOpen(const QVariant& arguments)
{
    const Arguments args(arguments);
    const std::optional<QString> displayId = args.text("displayId");
    const std::optional<QString> displayName = args.text("displayName");
    if (!displayId || !displayName)
        badArgs("openCastWindow requires displayId + displayName");

    QScreen* screen = m_displays ? m_displays->screenFor(*displayId) : nullptr;
    if (!screen) {
        throw PlatformException(QStringLiteral("DISPLAY_GONE"),
            QStringLiteral("Display %1 no longer connected").arg(*displayId));
    }
    // The list the operator chose from may be older than the console's move onto this screen
    // (or a monitor's arrival): a full-screen output there would cover the console.
    if (holdsTheConsole(screen)) {
        throw PlatformException(QStringLiteral("DISPLAY_HOLDS_CONSOLE"),
            QStringLiteral("Display %1 holds the console").arg(*displayId));
    }

    if (OutputWindow* window = windowFor(*displayId)) {
        window->showOn(screen);
        qInfo().noquote() << castingLogLine(
            QStringLiteral("reused cast window for displayId=") + *displayId);
        return true;
    }

    auto window = std::make_unique<OutputWindow>(*displayName);
    window->showOn(screen);
    const QRect frame = screen->geometry();
    qInfo().noquote() << castingLogLine(
        QStringLiteral("opened cast window for displayId=%1 on %2 at "
                       "(%3, %4, %5 x %6)")
            .arg(*displayId, *displayName)
            .arg(frame.x())
            .arg(frame.y())
            .arg(frame.width())
            .arg(frame.height()));
    m_windows.emplace(*displayId, std::move(window));
    return true;
}

QVariant CastingPlugin::handleClose(const QVariant& arguments)
{
    const std::optional<QString> displayId = Arguments(arguments).text("displayId");
    if (!displayId)
        badArgs("closeCastWindow requires displayId");
    teardownVideo(*displayId);
    hideWindow(*displayId);
    return {};
}

QVariant CastingPlugin::handleCloseAll()
{
    for (const auto& [displayId, window] : m_windows) {
        teardownVideo(displayId);
        hideWindow(displayId);
    }
    return {};
}

void CastingPlugin::hideWindow(const QString& displayId)
{
    if (OutputWindow* window = windowFor(displayId))
        window->hide();
}

QVariant CastingPlugin::handlePushCastFrame(QVariant arguments)
{
    // The application's frames come typed and whole; a map from any other caller is read and
    // checked field by field.
    std::optional<CastFrame> frame;
    if (arguments.metaType() == QMetaType::fromType<CastFrame>()) {
        frame = arguments.value<CastFrame>();
        // The channel's copy of the call is this handler's alone; dropping the variant leaves
        // the frame's bytes with a single owner.
        arguments = QVariant();
        if (frame->isNull())
            badArgs("pushCastFrame requires displayId + rgba + width + height");
        if (!windowFor(frame->displayId()))
            return {};
    } else {
        frame = frameFromMap(std::move(arguments));
    }
    if (frame)
        showFrame(std::move(*frame));
    return {};
}

std::optional<CastFrame> CastingPlugin::frameFromMap(QVariant arguments) const
{
    Arguments args(arguments);
    // Dropped, so that the bytes taken out of the map below have a single owner.
    arguments = QVariant();
    const std::optional<QString> displayId = args.text("displayId");
    // The bytes come as "rgba", or as "bgra" in the capture's own order (the raster engine's
    // ARGB32 words), which is shown without turning a byte.
    std::optional<QByteArray> rgba = args.takeBytes("rgba");
    const bool bgra = !rgba;
    if (bgra)
        rgba = args.takeBytes("bgra");
    const std::optional<qint64> width = args.integer("width");
    const std::optional<qint64> height = args.integer("height");
    if (!displayId || !rgba || !width || !height)
        badArgs("pushCastFrame requires displayId + rgba + width + height");

    if (!windowFor(*displayId))
        return std::nullopt;

    const FrameLength expected(*width, *height);
    if (expected.exceeds(rgba->size())) {
        throw PlatformException(QStringLiteral("BAD_FRAME"),
            QStringLiteral("%1 length %2 < expected %3")
                .arg(QLatin1String(bgra ? "bgra" : "rgba"))
                .arg(rgba->size())
                .arg(expected.text()));
    }

    // An image needs a positive size that QImage can address; anything else is dropped.
    if (*width <= 0 || *height <= 0 || *width > CastFrame::maxSide || *height > CastFrame::maxSide)
        return std::nullopt;
    // Extra bytes are never shown (a copy only where somebody else still holds them).
    rgba->truncate(qsizetype(*width) * *height * 4);

    // What the sender knows of the rows that changed since its previous frame: the window then
    // fits only those again. Anything out of range counts as unknown.
    std::optional<CastFrame::Change> change;
    const std::optional<qint64> frameNumber = args.integer("frameNumber");
    const std::optional<qint64> previousFrameNumber = args.integer("previousFrameNumber");
    const std::optional<qint64> changedTop = args.integer("changedTop");
    const std::optional<qint64> changedRows = args.integer("changedRows");
    if (frameNumber && *frameNumber > 0 && previousFrameNumber && *previousFrameNumber > 0
        && changedTop && changedRows && *changedTop >= 0 && *changedRows >= 0
        && *changedRows <= *height && *changedTop <= *height - *changedRows) {
        change = CastFrame::Change {quint64(*frameNumber), quint64(*previousFrameNumber),
            int(*changedTop), int(*changedRows)};
    }
    return CastFrame::make(*displayId, std::move(*rgba), int(*width), int(*height),
        bgra ? CastFrameOrder::bgra : CastFrameOrder::rgba, change);
}

void CastingPlugin::showFrame(CastFrame frame)
{
    const QString displayId = frame.displayId();
    OutputWindow* window = windowFor(displayId);
    const int width = frame.width();
    const int height = frame.height();
    const bool bgra = frame.order() == CastFrameOrder::bgra;
    OutputWindow::FrameChange change;
    if (const std::optional<CastFrame::Change>& named = frame.change()) {
        change.number = named->number;
        change.previous = named->previous;
        change.rows = {named->top, named->top + named->rows};
    }

    auto* bytes = new QByteArray;
    // Over a background video the frames go onto the overlay above the dimmed picture.
    if (m_castBgVideoMode.count(displayId)) {
        if (const auto overlay = m_castOverlayView.find(displayId);
            overlay != m_castOverlayView.end() && overlay->second) {
            QImage image = overlayFrame(displayId, frame.takeBytes(), bgra, width, height, bytes);
            if (!image.isNull())
                overlay->second->setFrame(std::move(image));
            return;
        }
    }
    // The window takes the bytes as they are (shared with the capture, never copied) and turns
    // them into its own order as it paints them.
    *bytes = frame.takeBytes();
    QImage image(reinterpret_cast<const uchar*>(bytes->constData()), width, height,
        qsizetype(width) * 4,
        bgra ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGBA8888_Premultiplied,
        &releaseFrameBytes, bytes);
    if (image.isNull()) {
        delete bytes;
        return;
    }
    window->setFrame(std::move(image), change);
}

QImage CastingPlugin::overlayFrame(const QString& displayId, QByteArray rgba, bool bgra,
    qint64 width, qint64 height, QByteArray* bytes)
{
    // The overlay blends the frame over the video: it takes the raster engine's ARGB32 order,
    // which "bgra" bytes are in already. Other bytes this call alone holds are turned where they
    // lie; bytes somebody else still shares go into one of the display's own buffers that no
    // picture shows any more.
    const qsizetype pixelCount = qsizetype(width) * height;
    if (bgra) {
        *bytes = std::move(rgba);
    } else if (rgba.isDetached()) {
        *bytes = std::move(rgba);
        auto* data = reinterpret_cast<uchar*>(bytes->data());
        Pixels::swapRedBlue(data, data, pixelCount);
    } else {
        std::vector<QByteArray>& buffers = m_frameBuffers[displayId];
        // Buffers of an earlier frame size go once no picture shows them.
        std::erase_if(buffers, [&](const QByteArray& buffer) {
            return buffer.size() != pixelCount * 4 && buffer.isDetached();
        });
        const auto spare = std::find_if(buffers.begin(), buffers.end(),
            [](const QByteArray& buffer) { return buffer.isDetached(); });
        QByteArray target;
        if (spare != buffers.end()) {
            target = *spare;
        } else {
            target = QByteArray(pixelCount * 4, Qt::Uninitialized);
            // Two: the one shown and the one the next frame goes into.
            if (buffers.size() < 2)
                buffers.push_back(target);
        }
        // Written while the display's list and `target` alone hold it: no copy on write.
        Pixels::swapRedBlue(reinterpret_cast<const uchar*>(rgba.constData()),
            reinterpret_cast<uchar*>(const_cast<char*>(target.constData())), pixelCount);
        *bytes = std::move(target);
    }
    QImage image(reinterpret_cast<const uchar*>(bytes->constData()), int(width), int(height),
        qsizetype(width) * 4, QImage::Format_ARGB32_Premultiplied, &releaseFrameBytes, bytes);
    if (image.isNull())
        delete bytes;
    return image;
}

QVariant CastingPlugin::handleVideoGoLive(const QVariant& arguments)
{
    const Arguments args(arguments);
    const std::optional<QString> displayId = args.text("displayId");
    const std::optional<QString> path = args.text("path");
    if (!displayId || !path)
        badArgs("videoGoLive requires displayId + path");
    OutputWindow* window = windowFor(*displayId);
    if (!window) {
        throw PlatformException(QStringLiteral("NO_WINDOW"),
            QStringLiteral("No cast window open for display ") + *displayId);
    }
    const bool background = args.flag("background").value_or(false);
    const qint64 dimPct = args.integer("dimPct").value_or(0);

    if (const auto running = m_castMpv.find(*displayId); running != m_castMpv.end()) {
        // A reload swaps the file and keeps player, view, loop setting and position pump.
        if (const auto view = m_castVideoView.find(*displayId);
            view != m_castVideoView.end() && view->second)
            applyVideoChrome(*displayId, *window, background, dimPct);
        m_worker->post([mpv = m_mpv, player = running->second, background, path = *path] {
            mpv_handle* handle = player->handle.get();
            if (!handle)
                return;
            mpv->setPropertyString(handle, "mute", background ? "yes" : "no");
            mpv->setPropertyString(handle, "pause", "no");
            mpvCommand(*mpv, handle, {QStringLiteral("loadfile"), path});
        });
        qInfo().noquote() << castingLogLine(QStringLiteral("mpv reload displayId=%1 bg=%2")
                                                .arg(*displayId, background ? "true" : "false"));
        return true;
    }

    teardownVideo(*displayId);
    auto* view = new VideoView(window);
    view->lower();
    view->show();
    m_castVideoView[*displayId] = view;
    applyVideoChrome(*displayId, *window, background, dimPct);
    createPlayer(*displayId, view, background, *path);
    return true;
}

void CastingPlugin::applyVideoChrome(
    const QString& displayId, OutputWindow& window, bool background, qint64 dimPct)
{
    if (background) {
        QPointer<ColourView>& dim = m_castDimView[displayId];
        const bool newDim = !dim;
        if (newDim)
            dim = new ColourView(&window);
        QColor black(Qt::black);
        black.setAlphaF(float(std::clamp<qint64>(dimPct, 0, 100)) / 100.0f);
        dim->setColour(black);
        QPointer<OverlayView>& overlay = m_castOverlayView[displayId];
        const bool newOverlay = !overlay;
        if (newOverlay)
            overlay = new OverlayView(&window);
        // Views made now go directly above the video (the only other views are the ones
        // above them), in the stack's order.
        if (newDim) {
            dim->raise();
            overlay->raise();
        } else if (newOverlay) {
            overlay->raise();
        }
        dim->show();
        overlay->show();
        m_castBgVideoMode.insert(displayId);
    } else {
        m_castBgVideoMode.erase(displayId);
        if (const auto dim = m_castDimView.find(displayId); dim != m_castDimView.end()) {
            delete dim->second.data();
            m_castDimView.erase(dim);
        }
        if (const auto overlay = m_castOverlayView.find(displayId);
            overlay != m_castOverlayView.end()) {
            delete overlay->second.data();
            m_castOverlayView.erase(overlay);
        }
    }
    if (const auto cover = m_castCoverView.find(displayId);
        cover != m_castCoverView.end() && cover->second)
        cover->second->raise();
}

void CastingPlugin::createPlayer(
    const QString& displayId, VideoView* view, bool background, const QString& path)
{
    PlayerWorker* worker = m_worker.get();
    const QSize pixels = view->pixelSize();
    m_worker->post([mpv = m_mpv, worker, self = QPointer<CastingPlugin>(this), displayId,
                       view = QPointer<VideoView>(view), background, path, pixels] {
        const auto fail = [&](const char* message) {
            worker->postToMain([self, displayId, view, message] {
                if (self)
                    self->failVideoSetup(displayId, view, QString::fromLatin1(message));
            });
        };
        MpvHandle handle(*mpv, mpv->create());
        if (!handle) {
            fail("mpv_create failed");
            return;
        }
        // The picture is drawn by our own view through the render API: an embedded native
        // window exists only on X11, and nothing could be drawn above it.
        const std::pair<const char*, const char*> options[] = {
            {"vo", "libmpv"},
            {"hwdec", "auto-copy"},
            {"loop-file", "inf"},
            {"keep-open", "yes"},
            {"idle", "yes"},
            {"osc", "no"},
            {"input-default-bindings", "no"},
            {"input-vo-keyboard", "no"},
            // The software renderer's conversion to RGB: swscale's direct path costs a quarter
            // of the CPU time of zimg's accurate one for a 1080p picture, and a projector
            // shows no difference.
            {"sws-allow-zimg", "no"},
            {"sws-fast", "yes"},
            // None of the scripts libmpv would run, each in an interpreter thread of its own;
            // the web-video hook would also hold up every "loadfile" while it looks at the path.
            {"load-scripts", "no"},
            {"ytdl", "no"},
            {"load-stats-overlay", "no"},
            {"load-osd-console", "no"},
            {"load-auto-profiles", "no"},
        };
        for (const auto& [name, value] : options)
            mpv->setOptionString(handle.get(), name, value);
        if (background)
            mpv->setOptionString(handle.get(), "mute", "yes");
        if (mpv->initialize(handle.get()) < 0) {
            handle.reset();
            fail("mpv_initialize failed");
            return;
        }
        auto player = std::make_shared<OutputPlayer>();
        auto mailbox = std::make_shared<VideoFrameMailbox>();
        player->renderer = MpvFrameRenderer::create(
            *mpv, *worker, handle.get(), [worker, view, mailbox](VideoFrame frame) {
                if (!mailbox->put(std::move(frame)))
                    return;
                worker->postToMain([view, mailbox] {
                    VideoFrameMailbox::Taken taken = mailbox->take();
                    if (!view)
                        return;
                    quint64 replaced = taken.replaced;
                    for (VideoFrame& frame : taken.frames)
                        view->showFrame(std::move(frame), std::exchange(replaced, 0));
                });
            });
        player->handle = std::move(handle);
        // Without a render context the video output cannot start: as good as not initialised.
        if (!player->renderer) {
            player->destroy();
            fail("mpv_initialize failed");
            return;
        }
        player->renderer->setTargetSize(pixels);
        mpvCommand(*mpv, player->handle.get(), {QStringLiteral("loadfile"), path});
        // While libmpv opens the file, and after the main thread has been told.
        worker->post([renderer = std::weak_ptr<MpvFrameRenderer>(player->renderer)] {
            if (const auto alive = renderer.lock())
                alive->prepareBuffers();
        });
        worker->postToMain([worker, self, displayId, view, player]() mutable {
            if (self)
                self->finishPlayerCreation(displayId, view, std::move(player));
            else
                worker->post([player = std::move(player)] { player->destroy(); });
        });
    });
}

void CastingPlugin::finishPlayerCreation(
    const QString& displayId, const QPointer<VideoView>& view, std::shared_ptr<OutputPlayer> player)
{
    const auto current = m_castVideoView.find(displayId);
    if (view && current != m_castVideoView.end() && current->second == view) {
        m_castMpv[displayId] = player;
        // Renders follow the view's size from now on.
        connect(view, &VideoView::pixelSizeChanged, this,
            [worker = m_worker.get(), weak = std::weak_ptr<OutputPlayer>(player)](QSize pixels) {
                worker->post([weak, pixels] {
                    if (const auto alive = weak.lock(); alive && alive->renderer)
                        alive->renderer->setTargetSize(pixels);
                });
            });
        m_worker->post([player, pixels = view->pixelSize()] {
            if (player->renderer)
                player->renderer->setTargetSize(pixels);
        });
        startPositionPump(displayId, player);
        qInfo().noquote() << castingLogLine(
            QStringLiteral("mpv video go-live displayId=") + displayId);
        return;
    }
    // Overtaken by a later go-live, a stop or a close: this player never plays.
    PlayerWorker* worker = m_worker.get();
    m_worker->post([worker, player = std::move(player), view] {
        player->destroy();
        worker->postToMain([view] { delete view.data(); });
    });
}

void CastingPlugin::failVideoSetup(
    const QString& displayId, const QPointer<VideoView>& view, const QString& message)
{
    qWarning().noquote() << castingLogLine(
        QStringLiteral("video setup failed on %1: %2").arg(displayId, message));
    if (const auto current = m_castVideoView.find(displayId);
        view && current != m_castVideoView.end() && current->second == view) {
        delete view.data();
        m_castVideoView.erase(current);
    }
    sendToApp(QStringLiteral("videoError"),
        {{QStringLiteral("displayId"), displayId}, {QStringLiteral("message"), message}});
}

void CastingPlugin::startPositionPump(
    const QString& displayId, const std::shared_ptr<OutputPlayer>& player)
{
    PlayerWorker* worker = m_worker.get();
    PositionPump& pump = m_castPosTimer[displayId];
    pump.serial = ++m_pumpsStarted;
    // The reader goes in ahead of the timer's first tick, which asks it for the values.
    m_worker->post([mpv = m_mpv, worker, self = QPointer<CastingPlugin>(this), displayId, player] {
        mpv_handle* handle = player->handle.get();
        if (!handle || player->positions)
            return;
        player->positions = MpvPositionReader::create(
            *mpv, *worker, handle, [worker, self, displayId](MpvPosition position) {
                worker->postToMain([self, displayId, position] {
                    if (!self)
                        return;
                    self->sendToApp(QStringLiteral("videoPosition"),
                        {{QStringLiteral("displayId"), displayId},
                            {QStringLiteral("positionMs"), positionMsFromSeconds(position.timePos)},
                            {QStringLiteral("durationMs"),
                                positionMsFromSeconds(position.duration)},
                            {QStringLiteral("playing"), position.paused == 0}});
                });
            });
    });
    pump.timer = m_worker->startTimer(positionIntervalMs, [player] {
        if (player->positions)
            player->positions->request();
    });
}

void CastingPlugin::withPlayer(
    const QString& displayId, std::function<void(const MpvApi& mpv, mpv_handle* handle)> command)
{
    const auto found = m_castMpv.find(displayId);
    if (found == m_castMpv.end())
        return;
    m_worker->post([mpv = m_mpv, player = found->second, command = std::move(command)] {
        if (mpv_handle* handle = player->handle.get())
            command(*mpv, handle);
    });
}

QVariant CastingPlugin::handleVideoStop(const QVariant& arguments)
{
    const std::optional<QString> displayId = Arguments(arguments).text("displayId");
    if (!displayId)
        badArgs("videoStop requires displayId");
    teardownVideo(*displayId);
    return true;
}

QVariant CastingPlugin::handleVideoBlackout(const QVariant& arguments)
{
    const Arguments args(arguments);
    const std::optional<QString> displayId = args.text("displayId");
    const std::optional<QString> variant = args.text("variant");
    if (!displayId || !variant)
        badArgs("videoBlackout requires displayId + variant");

    OutputWindow* window = windowFor(*displayId);
    if (!window)
        return true;
    QPointer<ColourView>& cover = m_castCoverView[*displayId];
    if (!cover) {
        cover = new ColourView(window);
        cover->raise();
    }
    if (*variant == u"black" || *variant == u"white") {
        cover->setColour(*variant == u"black" ? QColor(Qt::black) : QColor(Qt::white));
        cover->show();
    } else {
        cover->hide();
    }
    return true;
}

QVariant CastingPlugin::handleVideoSetPause(const QVariant& arguments, bool paused)
{
    const std::optional<QString> displayId = Arguments(arguments).text("displayId");
    if (!displayId)
        badArgs("requires displayId");
    withPlayer(*displayId, [paused](const MpvApi& mpv, mpv_handle* handle) {
        mpv.setPropertyString(handle, "pause", paused ? "yes" : "no");
    });
    return true;
}

QVariant CastingPlugin::handleVideoSeek(const QVariant& arguments)
{
    const Arguments args(arguments);
    const std::optional<QString> displayId = args.text("displayId");
    const std::optional<qint64> positionMs = args.integer("positionMs");
    if (!displayId || !positionMs)
        badArgs("videoSeek requires displayId + positionMs");
    const bool exact = args.flag("exact").value_or(true);
    withPlayer(*displayId,
        [seconds = seekSecondsText(*positionMs), exact](const MpvApi& mpv, mpv_handle* handle) {
            mpvCommand(mpv, handle,
                {QStringLiteral("seek"), seconds,
                    exact ? QStringLiteral("absolute+exact") : QStringLiteral("absolute")});
        });
    return true;
}

QVariant CastingPlugin::handleVideoSetLoop(const QVariant& arguments)
{
    const Arguments args(arguments);
    const std::optional<QString> displayId = args.text("displayId");
    const std::optional<bool> loop = args.flag("loop");
    if (!displayId || !loop)
        badArgs("videoSetLoop requires displayId + loop");
    withPlayer(*displayId, [loop = *loop](const MpvApi& mpv, mpv_handle* handle) {
        mpv.setPropertyString(handle, "loop-file", loop ? "inf" : "no");
    });
    return true;
}

QVariant CastingPlugin::handleVideoSetMuted(const QVariant& arguments)
{
    const Arguments args(arguments);
    const std::optional<QString> displayId = args.text("displayId");
    const std::optional<bool> muted = args.flag("muted");
    if (!displayId || !muted)
        badArgs("videoSetMuted requires displayId + muted");
    withPlayer(*displayId, [muted = *muted](const MpvApi& mpv, mpv_handle* handle) {
        mpv.setPropertyString(handle, "mute", muted ? "yes" : "no");
    });
    return true;
}

void CastingPlugin::teardownVideo(const QString& displayId)
{
    m_castPosTimer.erase(displayId);
    std::shared_ptr<OutputPlayer> player;
    if (const auto found = m_castMpv.find(displayId); found != m_castMpv.end()) {
        player = std::move(found->second);
        m_castMpv.erase(found);
    }
    const auto take = [&displayId](auto& store) {
        using View = typename std::remove_reference_t<decltype(store)>::mapped_type;
        View view;
        if (const auto found = store.find(displayId); found != store.end()) {
            view = found->second;
            store.erase(found);
        }
        return view;
    };
    QPointer<VideoView> video = take(m_castVideoView);
    QPointer<ColourView> cover = take(m_castCoverView);
    m_castBgVideoMode.erase(displayId);
    delete take(m_castDimView).data();
    delete take(m_castOverlayView).data();

    // The last picture and any blackout stay up until the player is gone.
    if (player) {
        PlayerWorker* worker = m_worker.get();
        m_worker->post([worker, player = std::move(player), video, cover] {
            player->destroy();
            worker->postToMain([video, cover] {
                delete video.data();
                delete cover.data();
            });
        });
    } else {
        delete video.data();
        delete cover.data();
    }
}

void CastingPlugin::sendToApp(const QString& method, const QVariantMap& arguments)
{
    if (!m_appChannel)
        return;
    // Sent without waiting; an application that does not listen is none of this end's concern.
    auto sending = [](MethodChannel channel, QString name, QVariantMap args) -> QCoro::Task<> {
        try {
            co_await channel.invokeMethod(std::move(name), std::move(args));
        } catch (const std::exception& error) {
            qDebug().noquote() << castingLogLine(
                QStringLiteral("%1 not delivered: %2").arg(name, QString::fromUtf8(error.what())));
        }
    };
    sending(*m_appChannel, method, arguments);
}
