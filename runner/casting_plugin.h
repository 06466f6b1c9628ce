#pragma once

#include "platform/channels/method_call.h"
#include "platform/channels/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <optional>

class ChannelMessenger;
class DisplayRegistry;
class OutputWindow;
class QScreen;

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
    static std::shared_ptr<CastingPlugin> registerWith(
        ChannelMessenger& messenger, DisplayRegistry& displays);

    // The channel of the latest registration, for calls back to the application; none before
    // the first registration.
    static std::optional<MethodChannel> channel();

    CastingPlugin(DisplayRegistry& displays, std::optional<MethodChannel> appChannel);
    ~CastingPlugin() override;

    QCoro::Task<QVariant> handle(MethodCall call);

    // The output window of a display, if one was ever opened there.
    OutputWindow* windowFor(const QString& displayId) const;

private:
    QVariant getDisplays();
    QVariant handleOpen(const QVariant& arguments);
    QVariant handleClose(const QVariant& arguments);
    QVariant handleCloseAll();
    QVariant handlePushCastFrame(QVariant arguments);
    QVariant handleVideoGoLive(const QVariant& arguments);
    QVariant handleVideoStop(const QVariant& arguments);
    QVariant handleVideoBlackout(const QVariant& arguments);
    QVariant handleVideoSetPause(const QVariant& arguments, bool paused);
    QVariant handleVideoSeek(const QVariant& arguments);
    QVariant handleVideoSetLoop(const QVariant& arguments);
    QVariant handleVideoSetMuted(const QVariant& arguments);

    void hideWindow(const QString& displayId);
    void teardownVideo(const QString& displayId);
    void failVideoSetup(const QString& displayId, const QString& message);
    void sendToApp(const QString& method, const QVariantMap& arguments);

    QPointer<DisplayRegistry> m_displays;
    std::optional<MethodChannel> m_appChannel;
    std::map<QString, std::unique_ptr<OutputWindow>> m_windows;
};
