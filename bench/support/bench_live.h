#pragma once

// What the live-picture benchmarks share: a loop driver for tasks, capture time moved by hand
// and a chapter of John 3 to send live.

#include "core/services/render_capture/render_capture_service.h"
#include "features/verses/services/verse_chapter_source.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// Runs the event loop until `task` has finished; gives its result.
template<class T> T runToEnd(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        bool done = false;
        auto driven = [](QCoro::Task<T> inner, bool* finished) -> QCoro::Task<> {
            co_await std::move(inner);
            *finished = true;
        }(std::move(task), &done);
        while (!done)
            QCoreApplication::processEvents();
    } else {
        std::optional<T> result;
        auto driven = [](QCoro::Task<T> inner, std::optional<T>* out) -> QCoro::Task<> {
            *out = co_await std::move(inner);
        }(std::move(task), &result);
        while (!result)
            QCoreApplication::processEvents();
        return std::move(*result);
    }
}

// Time and frames by hand: nothing waits for a timer, every step runs when the benchmark says.
class HandScheduler final : public RenderCaptureScheduler {
public:
    // By default timers never fire and every step moves the clock past the throttle instead;
    // with `fireTimers`, moving the clock fires the timers that fall due.
    explicit HandScheduler(bool fireTimers = false)
        : m_fireTimers(fireTimers)
    { }
    ~HandScheduler() override;

    qint64 nowUs() const override { return m_nowUs; }
    std::unique_ptr<Timer> start(int intervalMs, bool repeating, std::function<void()>) override;
    void afterNextFrame(std::function<void()> callback) override;
    void advanceMs(qint64 ms);
    // Runs the frame callbacks queued so far; whether there were any.
    bool drawFrame();

private:
    struct Entry;
    class HandTimer;

    bool m_fireTimers;
    qint64 m_nowUs = 0;
    std::vector<std::function<void()>> m_frames;
    std::vector<std::shared_ptr<Entry>> m_timers;
};

// John 3:16–18 in the King James text; the last verse is long enough to make the auto-fit work.
class John3Chapter final : public VerseChapterSource {
public:
    QCoro::Task<QList<BibleVersion>> versions() override;
    std::optional<QString> selectedVersion() override;
    QCoro::Task<void> selectVersion(QString) override;
    QCoro::Task<QMap<int, QString>> fetchChapter(QString, int, BibleVersion) override;
};
