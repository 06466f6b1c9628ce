#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// One capture of the live output: width × height × 4 bytes of premultiplied RGBA, rows from
// top to bottom without padding, and how long the capture took. Every subscriber gets the same
// buffer and only reads it.
struct CastFrame {
    int height = 0;
    QByteArray rgba;
    int toByteDataMs = 0;
    int toImageSyncMs = 0;
    int width = 0;
};

// Ends a subscription; cancelling twice does nothing more.
class CastFrameSubscription {
public:
    virtual ~CastFrameSubscription() = default;
    virtual void cancel() = 0;
};

// What the frame pump needs of the render capture service: the frames of one capture surface
// for as long as it is subscribed. Subscribing asks for a capture at once.
class CastFrameSource {
public:
    static constexpr const char* surfaceKey = "ndi";

    virtual ~CastFrameSource() = default;
    virtual std::unique_ptr<CastFrameSubscription> subscribe(
        const QString& surfaceKey, std::function<void(const CastFrame&)> onFrame)
        = 0;
};
