#pragma once

// The casting plug-in on three fake screens, with the application's end of its channel.

#include "fake_screen_source.h"
#include "platform/channels/channel_errors.h"
#include "platform/channels/channel_messenger.h"
#include "platform/channels/method_channel.h"
#include "platform/video/player_worker.h"
#include "runner/casting_plugin.h"
#include "runner/display_registry.h"
#include "runner/output_window.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QDebug>
#include <gtest/gtest.h>

// Readable failures for the values that cross the channel.
inline void PrintTo(const QVariant& value, std::ostream* out)
{
    QString text;
    QDebug(&text) << value;
    *out << text.toStdString();
}

// Spins the event loop until `done` holds, without waiting on any clock.
template<class F> inline bool processUntil(F done)
{
    for (int pass = 0; pass < 200 && !done(); ++pass)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return done();
}

inline QByteArray solidFrame(int width, int height, QRgb premultiplied)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(width) * height * 4);
    for (qsizetype i = 0; i < qsizetype(width) * height; ++i) {
        bytes.append(char(qRed(premultiplied)));
        bytes.append(char(qGreen(premultiplied)));
        bytes.append(char(qBlue(premultiplied)));
        bytes.append(char(qAlpha(premultiplied)));
    }
    return bytes;
}

inline QVariantMap frameArgs(
    const QString& displayId, const QByteArray& rgba, QVariant width, QVariant height)
{
    return {{"displayId", displayId}, {"rgba", rgba}, {"width", width}, {"height", height}};
}

class CastingChannel : public ::testing::Test {
protected:
    // libmpv itself and the process's player worker unless a test brings its own.
    explicit CastingChannel(const MpvApi* mpv = nullptr, std::shared_ptr<PlayerWorker> worker = {})
        : source(new FakeScreenSource)
        , registry(std::unique_ptr<ScreenSource>(source))
        , plugin(CastingPlugin::registerWith(messenger, registry, mpv, std::move(worker)))
        , app(CastingPlugin::channelName, messenger, ChannelSide::app)
    { }

    QVariant call(const QString& method, const QVariant& arguments = {})
    {
        return runTask(app.invokeMethod(method, arguments));
    }

    void expectError(const QString& method, const QVariant& arguments, const QString& code,
        const QString& message)
    {
        try {
            call(method, arguments);
            ADD_FAILURE() << method.toStdString() << " answered without an error";
        } catch (const PlatformException& error) {
            EXPECT_EQ(error.code, code);
            EXPECT_EQ(error.message, message);
            EXPECT_FALSE(error.details.isValid());
        }
    }

    OutputWindow* open(const QString& displayId, const QString& name = "Stage")
    {
        EXPECT_EQ(
            call("openCastWindow", QVariantMap {{"displayId", displayId}, {"displayName", name}}),
            QVariant(true));
        return plugin->windowFor(displayId);
    }

    ChannelMessenger messenger;
    FakeScreenSource* source;
    DisplayRegistry registry;
    std::shared_ptr<CastingPlugin> plugin;
    MethodChannel app;
};
