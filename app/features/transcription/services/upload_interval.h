#pragma once

#include "platform/time/clock.h"

#include <QRandomGenerator>
#include <chrono>
#include <functional>
#include <memory>

// The upload buffers' one-shot timer: 30 s ± 5 s, so the devices of a congregation's many
// users do not all post in the same second.
class UploadInterval {
public:
    // A whole number from 0 to 9999, uniformly.
    using RandomSource = std::function<int()>;

    static RandomSource systemRandom()
    {
        return [] { return int(QRandomGenerator::global()->bounded(10000)); };
    }

    UploadInterval(Clock& clock, RandomSource random, std::function<void()> onTimeout)
        : m_random(std::move(random))
        , m_timer(clock.createTimer(TimerMode::singleShot, std::move(onTimeout)))
    { }

    std::chrono::milliseconds next() const
    {
        return std::chrono::milliseconds(30000 + (m_random() - 5000));
    }
    // Cancels a pending timer and starts a new one.
    void schedule() { m_timer->start(next()); }
    void cancel() { m_timer->stop(); }
    bool isPending() const { return m_timer->isActive(); }

private:
    RandomSource m_random;
    std::unique_ptr<ClockTimer> m_timer;
};
