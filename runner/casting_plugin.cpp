#include "casting_plugin.h"

#include "display_registry.h"
#include "output_window.h"
#include "platform/channels/channel_errors.h"
#include "platform/channels/channel_messenger.h"
#include "platform/pixels/red_blue_swap.h"

#include <QCoreApplication>
#include <QDebug>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <limits>

namespace {

std::optional<MethodChannel>& channelSlot()
{
    static std::optional<MethodChannel> slot;
    return slot;
}

QString logLine(const QString& text)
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

} // namespace

void CastingPlugin::registerWith(ChannelMessenger& messenger)
{
    if (DisplayRegistry* displays = DisplayRegistry::forApplication())
        registerWith(messenger, *displays);
}

std::shared_ptr<CastingPlugin> CastingPlugin::registerWith(
    ChannelMessenger& messenger, DisplayRegistry& displays)
{
    MethodChannel channel(QString::fromLatin1(channelName), messenger, ChannelSide::host);
    auto plugin = std::make_shared<CastingPlugin>(displays, channel);
    channel.setMethodCallHandler(
        [plugin](MethodCall call) { return plugin->handle(std::move(call)); });
    channelSlot() = channel;
    return plugin;
}

std::optional<MethodChannel> CastingPlugin::channel()
{
    return channelSlot();
}

CastingPlugin::CastingPlugin(DisplayRegistry& displays, std::optional<MethodChannel> appChannel)
    : m_displays(&displays)
    , m_appChannel(std::move(appChannel))
{
    // A pulled cable must not leave a window behind on whatever screen Qt moves it to.
    connect(&displays, &DisplayRegistry::displayRemoved, this, [this](const QString& displayId) {
        if (m_windows.count(displayId)) {
            qInfo().noquote() << logLine(
                QStringLiteral("display %1 disconnected; hiding its cast window").arg(displayId));
            teardownVideo(displayId);
            hideWindow(displayId);
        }
    });
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { handleCloseAll(); });
}

CastingPlugin::~CastingPlugin() = default;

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
    return m_displays ? m_displays->displayRecords() : QVariantList {};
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

    if (OutputWindow* window = windowFor(*displayId)) {
        window->showOn(screen);
        qInfo().noquote() << logLine(
            QStringLiteral("reused cast window for displayId=") + *displayId);
        return true;
    }

    auto window = std::make_unique<OutputWindow>(*displayName);
    window->showOn(screen);
    const QRect frame = screen->geometry();
    qInfo().noquote() << logLine(QStringLiteral("opened cast window for displayId=%1 on %2 at "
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
    Arguments args(arguments);
    // The channel's copy of the call is this handler's alone; dropping the variant leaves the
    // frame's bytes with a single owner.
    arguments = QVariant();
    const std::optional<QString> displayId = args.text("displayId");
    std::optional<QByteArray> rgba = args.takeBytes("rgba");
    const std::optional<qint64> width = args.integer("width");
    const std::optional<qint64> height = args.integer("height");
    if (!displayId || !rgba || !width || !height)
        badArgs("pushCastFrame requires displayId + rgba + width + height");

    OutputWindow* window = windowFor(*displayId);
    if (!window)
        return {};

    const FrameLength expected(*width, *height);
    if (expected.exceeds(rgba->size())) {
        throw PlatformException(QStringLiteral("BAD_FRAME"),
            QStringLiteral("rgba length %1 < expected %2").arg(rgba->size()).arg(expected.text()));
    }

    // An image needs a positive size that QImage can address; anything else is dropped.
    constexpr qint64 maxSide = std::numeric_limits<int>::max() / 4;
    if (*width <= 0 || *height <= 0 || *width > maxSide || *height > maxSide)
        return {};

    // The channel already gave this call its own copy of the bytes. They are turned into the
    // raster engine's ARGB32 order where they lie, so the window paints them without a
    // conversion, and the image wraps them and keeps them alive: no second copy. Only bytes
    // that somebody else still shares are turned into a buffer of their own.
    const qsizetype pixelCount = qsizetype(*width) * *height;
    auto* bytes = new QByteArray;
    if (rgba->isDetached()) {
        *bytes = std::move(*rgba);
        auto* data = reinterpret_cast<uchar*>(bytes->data());
        Pixels::swapRedBlue(data, data, pixelCount);
    } else {
        *bytes = QByteArray(pixelCount * 4, Qt::Uninitialized);
        Pixels::swapRedBlue(reinterpret_cast<const uchar*>(rgba->constData()),
            reinterpret_cast<uchar*>(bytes->data()), pixelCount);
    }
    rgba.reset();
    QImage image(reinterpret_cast<const uchar*>(bytes->constData()), int(*width), int(*height),
        qsizetype(*width) * 4, QImage::Format_ARGB32_Premultiplied, &releaseFrameBytes, bytes);
    if (image.isNull()) {
        delete bytes;
        return {};
    }
    window->setFrame(std::move(image));
    return {};
}

QVariant CastingPlugin::handleVideoGoLive(const QVariant& arguments)
{
    const Arguments args(arguments);
    const std::optional<QString> displayId = args.text("displayId");
    const std::optional<QString> path = args.text("path");
    if (!displayId || !path)
        badArgs("videoGoLive requires displayId + path");
    if (!windowFor(*displayId)) {
        throw PlatformException(QStringLiteral("NO_WINDOW"),
            QStringLiteral("No cast window open for display ") + *displayId);
    }
    const bool background = args.flag("background").value_or(false);
    const qint64 dimPct = args.integer("dimPct").value_or(0);
    Q_UNUSED(background);
    Q_UNUSED(dimPct);

    // No player exists on output windows yet, so every go-live is a first start whose player
    // cannot be made: the start is answered, and the failure follows as "videoError".
    teardownVideo(*displayId);
    QTimer::singleShot(0, this, [this, displayId = *displayId] {
        failVideoSetup(displayId, QStringLiteral("mpv_create failed"));
    });
    return true;
}

void CastingPlugin::failVideoSetup(const QString& displayId, const QString& message)
{
    qWarning().noquote() << logLine(
        QStringLiteral("video setup failed on %1: %2").arg(displayId, message));
    sendToApp(QStringLiteral("videoError"),
        {{QStringLiteral("displayId"), displayId}, {QStringLiteral("message"), message}});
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
    if (*variant == u"black")
        window->showCover(Qt::black);
    else if (*variant == u"white")
        window->showCover(Qt::white);
    else
        window->hideCover();
    return true;
}

// The transport calls only steer a running player; without one they answer and do nothing.
QVariant CastingPlugin::handleVideoSetPause(const QVariant& arguments, bool paused)
{
    Q_UNUSED(paused);
    if (!Arguments(arguments).text("displayId"))
        badArgs("requires displayId");
    return true;
}

QVariant CastingPlugin::handleVideoSeek(const QVariant& arguments)
{
    const Arguments args(arguments);
    if (!args.text("displayId") || !args.integer("positionMs"))
        badArgs("videoSeek requires displayId + positionMs");
    return true;
}

QVariant CastingPlugin::handleVideoSetLoop(const QVariant& arguments)
{
    const Arguments args(arguments);
    if (!args.text("displayId") || !args.flag("loop"))
        badArgs("videoSetLoop requires displayId + loop");
    return true;
}

QVariant CastingPlugin::handleVideoSetMuted(const QVariant& arguments)
{
    const Arguments args(arguments);
    if (!args.text("displayId") || !args.flag("muted"))
        badArgs("videoSetMuted requires displayId + muted");
    return true;
}

void CastingPlugin::teardownVideo(const QString& displayId)
{
    // Of a display's video state only the blackout cover exists so far.
    if (OutputWindow* window = windowFor(displayId))
        window->removeCover();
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
            qDebug().noquote() << logLine(
                QStringLiteral("%1 not delivered: %2").arg(name, QString::fromUtf8(error.what())));
        }
    };
    sending(*m_appChannel, method, arguments);
}
