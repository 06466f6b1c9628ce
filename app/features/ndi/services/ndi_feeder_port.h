#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorofwd.h>

// What the NDI controller needs of the video feeder, the worker that produces the stream from
// a video file while one plays (with the captured live text over a background video). The
// controller serialises start, load and stop; the transport commands are dropped while no
// worker runs.
class NdiFeederPort {
public:
    using ErrorCallback = std::function<void(const QString& message)>;
    using PositionCallback = std::function<void(int positionMs, int durationMs, bool playing)>;

    virtual ~NdiFeederPort() = default;

    // True from the moment a start begins until the worker is gone.
    virtual bool running() const = 0;
    // Starts a worker that plays `path` and sends through `instance` (which it holds while it
    // runs); `text` is the live text for a background video, when one was captured. True once
    // the worker plays; false when it could not start (it is then stopped again).
    virtual QCoro::Task<bool> start(QString path, bool background, int dimPct,
        std::shared_ptr<void> instance, std::optional<QByteArray> text)
        = 0;
    // Plays another file (or the same one again, from its beginning).
    virtual void load(const QString& path, bool background, int dimPct) = 0;
    // The live text to lay over a background video: premultiplied BGRA of the capture's size, as
    // the capture hands it out.
    virtual void updateText(const QByteArray& bgra) = 0;
    virtual void setPaused(bool paused) = 0;
    virtual void setLoop(bool loop) = 0;
    virtual void seek(int positionMs, bool exact) = 0;
    virtual void setMuted(bool muted) = 0;
    // Ends the worker; completes once it is gone (within a few seconds at worst). The
    // controller's dispose starts it without waiting, so the port may be destroyed while it
    // runs: after each suspension it must check that it still lives before touching itself.
    virtual QCoro::Task<void> stop() = 0;

    // A failure of the running worker (reported once per worker), and its position reports.
    // Empty callbacks remove them.
    virtual void setCallbacks(ErrorCallback onError, PositionCallback onPosition) = 0;
};
