#pragma once

#include "platform/channels/cast_frame.h"
#include "platform/channels/method_call.h"
#include "platform/channels/method_channel.h"
#include "platform/video/player_worker.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class ChannelMessenger;
class ColourView;
class DisplayRegistry;
class OutputWindow;
class OverlayView;
class QScreen;
class VideoView;
struct MpvApi;
struct OutputPlayer;
struct mpv_handle;

// The executable's end of `orlinde.casting`: it owns the output windows of the extended
// displays, shows the frames the application pushes, and calls the application back on the
// same channel ("videoPosition", "videoError").
//
// Every handler reads and checks all its arguments before it changes anything, and answers
// each call exactly once: a value, a PlatformException (code and message, no details), or
// "not implemented" for a method it does not know.
//
// Output windows are made once per display and only hidden afterwards; they live as long as
// the plug-in, which lives as long as the messenger it was registered on (in the program: the
// whole run). Quitting the application hides every one of them.
//
// Videos play in libmpv players whose every call runs on the process's player worker; the
// main thread keeps the per-display video state below and never waits for a player.
class CastingPlugin : public QObject {
    Q_OBJECT

public:
    static constexpr const char* channelName = "orlinde.casting";
    static constexpr const char* logPrefix = "[CastingPlugin] ";

    // Makes the channel on `messenger`, answers it with a new plug-in (which the messenger
    // keeps) on the application's screens, and stores the channel in the class-level slot,
    // replacing the one stored before.
    static void registerWith(ChannelMessenger& messenger);
    // The same on screens of the caller's choice; returns the plug-in so a test can look at
    // its windows.
    // `mpv` stands in for libmpv and `worker` for the process's player worker when given.
    static std::shared_ptr<CastingPlugin> registerWith(ChannelMessenger& messenger,
        DisplayRegistry& displays, const MpvApi* mpv = nullptr,
        std::shared_ptr<PlayerWorker> worker = {});

    // The channel of the latest registration, for calls back to the application; none before
    // the first registration.
    static std::optional<MethodChannel> channel();

    CastingPlugin(DisplayRegistry& displays, std::optional<MethodChannel> appChannel,
        const MpvApi* mpv = nullptr, std::shared_ptr<PlayerWorker> worker = {});
    ~CastingPlugin() override;

    QCoro::Task<QVariant> handle(MethodCall call);

    // The output window of a display, if one was ever opened there.
    OutputWindow* windowFor(const QString& displayId) const;

    // What a display's video consists of right now.
    struct DisplayVideo {
        bool hasPlayer = false;
        bool background = false;
        VideoView* video = nullptr;
        ColourView* dim = nullptr;
        OverlayView* overlay = nullptr;
        ColourView* cover = nullptr;
        // Which position pump reports for the display: 0 for none, a new number for each
        // pump started.
        quint64 positionPump = 0;
    };
    DisplayVideo videoOf(const QString& displayId) const;

private:
    QVariant getDisplays();
    QVariant handleOpen(const QVariant& arguments);
    QVariant handleClose(const QVariant& arguments);
    QVariant handleCloseAll();
    QVariant handlePushCastFrame(QVariant arguments);
    // A frame sent as a map, checked as it is read: BAD_ARGS or BAD_FRAME thrown, none for a
    // frame that is dropped (no window for its display, or a size no image can have).
    std::optional<CastFrame> frameFromMap(QVariant arguments) const;
    // Onto the display's window, which is open.
    void showFrame(CastFrame frame);
    QVariant handleVideoGoLive(const QVariant& arguments);
    QVariant handleVideoStop(const QVariant& arguments);
    QVariant handleVideoBlackout(const QVariant& arguments);
    QVariant handleVideoSetPause(const QVariant& arguments, bool paused);
    QVariant handleVideoSeek(const QVariant& arguments);
    QVariant handleVideoSetLoop(const QVariant& arguments);
    QVariant handleVideoSetMuted(const QVariant& arguments);

    void hideWindow(const QString& displayId);
    void teardownVideo(const QString& displayId);
    bool holdsTheConsole(QScreen* screen) const;
    // Hides every output window on the screen that now holds the console.
    void leaveTheConsole();
    void applyVideoChrome(
        const QString& displayId, OutputWindow& window, bool background, qint64 dimPct);
    void createPlayer(
        const QString& displayId, VideoView* view, bool background, const QString& path);
    void finishPlayerCreation(const QString& displayId, const QPointer<VideoView>& view,
        std::shared_ptr<OutputPlayer> player);
    void failVideoSetup(
        const QString& displayId, const QPointer<VideoView>& view, const QString& message);
    void startPositionPump(const QString& displayId, const std::shared_ptr<OutputPlayer>& player);
    // Queues `command` for the display's player, if it has one.
    void withPlayer(const QString& displayId,
        std::function<void(const MpvApi& mpv, mpv_handle* handle)> command);
    void sendToApp(const QString& method, const QVariantMap& arguments);

    QPointer<DisplayRegistry> m_displays;
    std::optional<MethodChannel> m_appChannel;
    const MpvApi* m_mpv;
    std::shared_ptr<PlayerWorker> m_worker;
    std::map<QString, std::unique_ptr<OutputWindow>> m_windows;
    // A pushed frame in the overlay's order, wrapping `bytes` (which the image then owns; it is
    // deleted if no image can be made, the image then null).
    QImage overlayFrame(const QString& displayId, QByteArray rgba, bool bgra, qint64 width,
        qint64 height, QByteArray* bytes);

    // Per-display video state, main thread only; the players themselves are used on the
    // worker.
    std::map<QString, std::shared_ptr<OutputPlayer>> m_castMpv;
    std::map<QString, QPointer<VideoView>> m_castVideoView;
    std::map<QString, QPointer<ColourView>> m_castDimView;
    std::map<QString, QPointer<OverlayView>> m_castOverlayView;
    std::map<QString, QPointer<ColourView>> m_castCoverView;
    struct PositionPump {
        WorkerTimer timer;
        quint64 serial = 0;
    };
    std::map<QString, PositionPump> m_castPosTimer;
    std::set<QString> m_castBgVideoMode;
    // Per display, the buffers pushed frames were turned into for the overlay: one it shows, one
    // the next frame goes into, written over once nobody shows it any more (a fresh 8 MB buffer
    // costs more in page faults than the frame's conversion).
    std::map<QString, std::vector<QByteArray>> m_frameBuffers;
    quint64 m_pumpsStarted = 0;
};
