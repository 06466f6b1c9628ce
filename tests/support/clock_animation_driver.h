#pragma once

#include <QAnimationDriver>
#include <memory>

class Clock;
class ClockTimer;

// Drives every Qt animation (QVariantAnimation and friends) from a Clock instead of real time:
// with a FakeClock, animations move only when the test moves the clock. Installed for its
// lifetime.
class ClockAnimationDriver : public QAnimationDriver {
public:
    static constexpr int kFrameMs = 16;

    explicit ClockAnimationDriver(Clock& clock);
    ~ClockAnimationDriver() override;

    qint64 elapsed() const override;

protected:
    void start() override;
    void stop() override;

private:
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_frames;
    qint64 m_startMs = 0;
};
