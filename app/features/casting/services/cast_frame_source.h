#pragma once

#include "core/services/render_capture/captured_frame.h"

#include <QString>
#include <functional>
#include <memory>

// Ends a subscription; cancelling twice does nothing more.
class CastFrameSubscription {
public:
    virtual ~CastFrameSubscription() = default;
    virtual void cancel() = 0;
};

// What the frame pump needs of the render capture service: the frames of one capture surface
// for as long as it is subscribed (the pump's is the stage's capture surface, the one NDI
// sends). Subscribing asks for a capture at once.
class CastFrameSource {
public:
    virtual ~CastFrameSource() = default;
    virtual std::unique_ptr<CastFrameSubscription> subscribe(
        const QString& surfaceKey, std::function<void(const CapturedFrame&)> onFrame)
        = 0;
};
