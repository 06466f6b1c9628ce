#pragma once

#include "core/services/render_capture/render_capture_scheduler.h"

#include <QImage>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

namespace render_test {

// Time under the test's hand: timers fire only inside advanceMs(), and after-frame callbacks
// only inside drawFrame().
class ManualScheduler final : public RenderCaptureScheduler {
public:
    qint64 nowUs() const override { return m_nowUs; }
    std::unique_ptr<Timer> start(
        int intervalMs, bool repeating, std::function<void()> fire) override;
    void afterNextFrame(std::function<void()> callback) override;

    // Moves the clock forward, firing every timer that falls due on the way, in time order.
    void advanceMs(qint64 ms);
    void advanceUs(qint64 us);
    // Runs the callbacks registered before this call; returns how many ran.
    int drawFrame();

    int pendingFrameCallbacks() const { return int(m_frameCallbacks.size()); }
    int activeTimers() const { return int(m_timers.size()); }
    // Intervals of the running timers, for checks like "a 2 s timer runs".
    std::vector<int> activeIntervalsMs() const;

private:
    struct Entry {
        qint64 dueUs;
        int intervalMs;
        bool repeating;
        std::function<void()> fire;
    };
    friend class ManualTimer;
    qint64 m_nowUs = 1'000'000;
    int m_nextId = 1;
    std::map<int, Entry> m_timers;
    std::vector<std::function<void()>> m_frameCallbacks;
};

// Loads the program's fonts once (Nunito, Baloo 2, Inter).
void ensureFonts();

// Per-channel comparison with a tolerance for antialiasing. Returns the share of pixels that
// differ by more than the tolerance in any channel (0 = same picture); sizes must match.
double differingShare(const QImage& a, const QImage& b, int tolerance);

// Writes `image` to <build>/render-pictures/<name>.png for a person to look at, and compares
// it with tests/render/reference/<name>.png (at most 0.2 % of the pixels may differ by more than
// 24 in a channel). A missing reference is written when ORLINDE_UPDATE_REFERENCES is set;
// otherwise the check fails.
::testing::AssertionResult matchesReference(const QImage& image, const QString& name);

} // namespace render_test
