#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

// Time as the render capture service sees it: a monotonic clock, timers, and "right after the
// next drawn frame". Tests put a scheduler of their own in its place and drive time by hand.
class RenderCaptureScheduler {
public:
    // A started timer; destroying the handle stops it.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    virtual ~RenderCaptureScheduler() = default;
    virtual qint64 nowUs() const = 0;
    virtual std::unique_ptr<Timer> start(int intervalMs, bool repeating, std::function<void()> fire)
        = 0;
    // Runs `callback` once, after whatever is drawn next. Registering asks for no frame.
    virtual void afterNextFrame(std::function<void()> callback) = 0;
};

// The event loop's scheduler: a steady clock, QTimers, and, since the program's pictures are
// painted on demand rather than by a frame clock, the next turn of the event loop as the frame.
std::unique_ptr<RenderCaptureScheduler> makeEventLoopCaptureScheduler();
