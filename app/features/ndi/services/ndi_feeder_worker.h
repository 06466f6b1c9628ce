#pragma once

#include <QMetaType>
#include <QThread>
#include <QtGlobal>
#include <memory>

class Clock;
class FeederMailbox;
class NdiRuntimeLoader;
struct MpvApi;

// What the NDI video feeder's worker uses besides the clock: libmpv's functions and the NDI
// runtime's loader. The program takes both as they are; tests hand in their own.
struct NdiFeederEnvironment {
    const MpvApi* mpv = nullptr; // null: libmpv as linked into the program
    NdiRuntimeLoader* ndiLoader = nullptr; // null: the program's loader
};

// The NDI sender's instance as it travels to the worker in the "start" message. The worker
// holds it until it has released everything, so the instance outlives the worker's last send
// however late the worker ends.
struct NdiInstanceRef {
    std::shared_ptr<void> instance;
};
Q_DECLARE_METATYPE(NdiInstanceRef)

namespace ndi_feeder {

inline constexpr int kFrameWidth = 1920;
inline constexpr int kFrameHeight = 1080;
inline constexpr int kFrameStrideBytes = kFrameWidth * 4;
inline constexpr qsizetype kFrameBytes = qsizetype(kFrameStrideBytes) * kFrameHeight;
inline constexpr qsizetype kFramePixels = qsizetype(kFrameWidth) * kFrameHeight;

inline constexpr qint64 kNoFrameTimeoutMs = 8000;
inline constexpr qint64 kPositionIntervalMs = 300;
inline constexpr qint64 kStatisticsIntervalMs = 5000;
inline constexpr qint64 kMinPacingIntervalMs = 25;

// How long after a render starts the next one may start: one and a half times the render's
// whole milliseconds (rounded down), but at least 25 ms.
qint64 pacingIntervalMs(qint64 renderMs);

} // namespace ndi_feeder

// The feeder's worker: a thread with its own event loop and its own state, which talks with the
// UI side only through two mailboxes. It announces its command mailbox on the reply mailbox
// first, then handles the command maps it receives; it ends when it closes its command mailbox
// (after "stop", after any error) or when its loop is told to quit, and releases everything it
// holds on its own way out. The thread object deletes itself once finished.
class NdiFeederThread final : public QThread {
public:
    NdiFeederThread(
        std::shared_ptr<FeederMailbox> replyPort, Clock& clock, NdiFeederEnvironment environment);
    ~NdiFeederThread() override;

    // Workers whose thread has not finished yet, in the whole process.
    static int liveWorkers();

protected:
    void run() override;

private:
    std::shared_ptr<FeederMailbox> m_replyPort;
    Clock& m_clock;
    NdiFeederEnvironment m_environment;
    bool m_counted = false;
};
