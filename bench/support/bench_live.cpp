#include "support/bench_live.h"

#include <algorithm>

struct HandScheduler::Entry {
    qint64 dueUs = 0;
    int intervalMs = 0;
    bool repeating = false;
    bool stopped = false;
    std::function<void()> fire;
};

class HandScheduler::HandTimer final : public Timer {
public:
    explicit HandTimer(std::shared_ptr<Entry> entry)
        : m_entry(std::move(entry))
    { }
    ~HandTimer() override { m_entry->stopped = true; }

private:
    std::shared_ptr<Entry> m_entry;
};

HandScheduler::~HandScheduler() = default;

std::unique_ptr<RenderCaptureScheduler::Timer> HandScheduler::start(
    int intervalMs, bool repeating, std::function<void()> fire)
{
    if (!m_fireTimers)
        return std::make_unique<Timer>();
    auto entry = std::make_shared<Entry>();
    entry->dueUs = m_nowUs + qint64(intervalMs) * 1000;
    entry->intervalMs = intervalMs;
    entry->repeating = repeating;
    entry->fire = std::move(fire);
    m_timers.push_back(entry);
    return std::make_unique<HandTimer>(std::move(entry));
}

void HandScheduler::advanceMs(qint64 ms)
{
    const qint64 target = m_nowUs + ms * 1000;
    for (;;) {
        std::erase_if(m_timers, [](const auto& entry) { return entry->stopped; });
        std::shared_ptr<Entry> next;
        for (const auto& entry : m_timers) {
            if (entry->dueUs <= target && (!next || entry->dueUs < next->dueUs))
                next = entry;
        }
        if (!next)
            break;
        m_nowUs = next->dueUs;
        if (next->repeating)
            next->dueUs += qint64(std::max(next->intervalMs, 1)) * 1000;
        else
            next->stopped = true;
        // The callback may stop its own timer or start others.
        const auto fire = next->fire;
        fire();
    }
    m_nowUs = target;
}

void HandScheduler::afterNextFrame(std::function<void()> callback)
{
    m_frames.push_back(std::move(callback));
}

bool HandScheduler::drawFrame()
{
    auto frames = std::exchange(m_frames, {});
    for (auto& frame : frames)
        frame();
    return !frames.empty();
}

QCoro::Task<QList<BibleVersion>> John3Chapter::versions()
{
    BibleVersion kjv;
    kjv.abbreviation = QStringLiteral("KJV");
    kjv.source = BibleVersionSource::bundled;
    co_return QList<BibleVersion> {kjv};
}

std::optional<QString> John3Chapter::selectedVersion()
{
    return QStringLiteral("KJV");
}

QCoro::Task<void> John3Chapter::selectVersion(QString)
{
    co_return;
}

QCoro::Task<QMap<int, QString>> John3Chapter::fetchChapter(QString, int, BibleVersion)
{
    co_return QMap<int, QString> {
        {16,
            QStringLiteral("For God so loved the world, that he gave his only begotten Son, "
                           "that whosoever believeth in him should not perish, but have "
                           "everlasting life.")},
        {17,
            QStringLiteral("For God sent not his Son into the world to condemn the world; but "
                           "that the world through him might be saved.")},
        {18,
            QStringLiteral("He that believeth on him is not condemned: but he that believeth "
                           "not is condemned already, because he hath not believed in the "
                           "name of the only begotten Son of God. [And] the LORD said unto "
                           "Moses, Go in unto Pharaoh, and tell him, Thus saith the LORD God "
                           "of the Hebrews, Let my people go, that they may serve me.")}};
}
