#pragma once

#include "features/notes/providers/note_text_slots.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/stage/providers/stage_controller.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/verse_chapter_source.h"
#include "platform/state/provider_container.h"
#include "support/qt_printers.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <coroutine>
#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// Holds a coroutine until the test opens it, so a test decides when a fetch ends.
class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // g++ 12 copies an lvalue awaiter into the coroutine frame, so the awaiter is a handle to
    // the gate rather than the gate itself.
    struct Awaiter {
        Gate* gate;
        bool await_ready() const noexcept { return gate->m_open; }
        void await_suspend(std::coroutine_handle<> waiter) { gate->m_waiters.push_back(waiter); }
        void await_resume() const noexcept { }
    };
    Awaiter operator co_await() { return Awaiter {this}; }

    bool hasWaiters() const { return !m_waiters.empty(); }
    void open();

private:
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// A scripted scripture library: versions, the reading version and chapters by cache key.
class FakeChapterSource final : public VerseChapterSource {
public:
    QList<BibleVersion> versionList;
    std::exception_ptr versionsError;
    std::optional<QString> selected;
    QStringList selections;
    // Chapters by "book:chapter:source:abbreviation"; a missing one reads as empty.
    QHash<QString, QMap<int, QString>> chapters;
    // A fetch of this key fails with this error.
    QHash<QString, std::exception_ptr> failures;
    // A fetch of this key waits for the gate.
    QHash<QString, std::shared_ptr<Gate>> gates;
    QStringList fetched;

    QCoro::Task<QList<BibleVersion>> versions() override;
    std::optional<QString> selectedVersion() override { return selected; }
    QCoro::Task<void> selectVersion(QString abbreviation) override;
    QCoro::Task<QMap<int, QString>> fetchChapter(
        QString book, int chapter, BibleVersion version) override;
    ProviderSubscription onVersionsChanged(
        QObject* context, std::function<void()> callback) override;

    std::shared_ptr<Gate> hold(const QString& key);
    // Tells whoever listens that the version list changed.
    void announceVersions();

private:
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_versionListeners;
};

// Exposes setState so a test can put content in every slot at once.
class TestableVersesController : public VersesController {
public:
    using VersesController::setState;
    using VersesController::VersesController;
};

BibleVersion bibleVersion(const QString& abbreviation, BibleVersionSource source, qint64 id = 1);
// "<book> <chapter>:<n> text" for each n of the given verse numbers.
QMap<int, QString> chapterText(const QString& book, int chapter, QList<int> numbers);
QMap<int, QString> chapterText(const QString& book, int chapter, int verseCount);

WordEntry sampleWord(const QString& word);
StrongsEntry sampleStrongs(const QString& id);
SelectedStrongsTag sampleTag(const QString& id);
NoteDisplay sampleNote(const QString& text);

inline void PrintTo(LiveBg value, std::ostream* out)
{
    *out << liveBgName(value).toStdString();
}

class StagingTest : public ::testing::Test {
protected:
    void SetUp() override;

    FakeChapterSource& source();
    TestableVersesController& controller();
    const VersesState& state() { return controller().state(); }
    // The reader's state and what is on screen, for checks that nothing changed.
    std::pair<VersesState, StageState> everything()
    {
        return {state(), container.read(stageControllerProvider).state()};
    }
    SongChunkSlot& songSlot(bool live);
    NoteTextSlot& noteSlot(bool live);

    // KJV (bundled) with John 3 (36 verses) and Genesis 1 (31 verses).
    void loadJohn3();

    ProviderContainer container;
};
