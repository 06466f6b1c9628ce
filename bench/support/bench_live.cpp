#include "support/bench_live.h"

void runToEnd(QCoro::Task<void> task)
{
    bool done = false;
    auto driven = [](QCoro::Task<void> inner, bool* finished) -> QCoro::Task<> {
        co_await std::move(inner);
        *finished = true;
    }(std::move(task), &done);
    while (!done)
        QCoreApplication::processEvents();
}

std::unique_ptr<RenderCaptureScheduler::Timer> HandScheduler::start(
    int, bool, std::function<void()>)
{
    return std::make_unique<Timer>();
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
