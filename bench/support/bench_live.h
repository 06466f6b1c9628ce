#pragma once

// What the live-picture benchmarks share: a loop driver for tasks, capture time moved by hand
// and a chapter of John 3 to send live.

#include "core/services/render_capture/render_capture_service.h"
#include "features/verses/services/verse_chapter_source.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <vector>

// Runs the event loop until `task` has finished.
void runToEnd(QCoro::Task<void> task);

// Time and frames by hand: nothing waits for a timer, every step runs when the benchmark says.
class HandScheduler final : public RenderCaptureScheduler {
public:
    qint64 nowUs() const override { return m_nowUs; }
    // Timers never fire: every step moves the clock past the throttle instead.
    std::unique_ptr<Timer> start(int, bool, std::function<void()>) override;
    void afterNextFrame(std::function<void()> callback) override;
    void advanceMs(qint64 ms) { m_nowUs += ms * 1000; }
    // Runs the frame callbacks queued so far; whether there were any.
    bool drawFrame();

private:
    qint64 m_nowUs = 0;
    std::vector<std::function<void()>> m_frames;
};

// John 3:16–18 in the King James text; the last verse is long enough to make the auto-fit work.
class John3Chapter final : public VerseChapterSource {
public:
    QCoro::Task<QList<BibleVersion>> versions() override;
    std::optional<QString> selectedVersion() override;
    QCoro::Task<void> selectVersion(QString) override;
    QCoro::Task<QMap<int, QString>> fetchChapter(QString, int, BibleVersion) override;
};
