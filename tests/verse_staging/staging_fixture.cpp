/*
 * Builds the world the staging tests run in: a container whose chapter source is scripted and
 * whose controller lets tests write its state. SetUp installs both replacements and seeds two
 * chapters; after that source() and controller() read them back from the container. A fetch looks
 * up its key for a gate, an error and the text, in that order, so tests steer it by filling the
 * tables beforehand or while a gate holds it.
 */
#include "staging_fixture.h"

#include "core/services/persistent_store.h"
#include "support/planted_stage.h"
#include "support/task_runner.h"

#include <QSettings>

void Gate::open()
{
    // Set before the waiters run, so one that awaits the gate again passes straight through.
    m_open = true;
    // Resuming a waiter may run it to its end and drop its reference to the gate; the loop uses
    // only this local list and no member.
    const auto waiters = std::move(m_waiters);
    for (std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

QCoro::Task<QList<BibleVersion>> FakeChapterSource::versions()
{
    // Thrown inside the coroutine, so the caller meets the error when it awaits the task and not
    // at the call.
    if (versionsError)
        std::rethrow_exception(versionsError);
    // A copy: QCoro's co_return of a named lvalue moves from it, and this one is a member.
    co_return QList<BibleVersion>(versionList);
}

QCoro::Task<void> FakeChapterSource::selectVersion(QString abbreviation)
{
    selected = abbreviation;
    selections.append(abbreviation);
    co_return;
}

QCoro::Task<QMap<int, QString>> FakeChapterSource::fetchChapter(
    QString book, int chapter, BibleVersion version)
{
    const QString key = VersesController::cacheKey(book, chapter, version);
    // Recorded before the wait and the error, so held and failing fetches are counted too.
    fetched.append(key);
    if (const std::shared_ptr<Gate> gate = gates.value(key)) {
        // A gate holds one fetch: the next one of the same key finds none. The local pointer keeps
        // the gate alive while this coroutine is suspended.
        gates.remove(key);
        co_await *gate;
    }
    if (const std::exception_ptr error = failures.value(key))
        std::rethrow_exception(error);
    co_return chapters.value(key);
}

std::shared_ptr<Gate> FakeChapterSource::hold(const QString& key)
{
    auto gate = std::make_shared<Gate>();
    gates.insert(key, gate);
    return gate;
}

ProviderSubscription FakeChapterSource::onVersionsChanged(
    QObject* context, std::function<void()> callback)
{
    // The QPointer turns null when the context is destroyed, and announceVersions then skips the
    // callback. The returned subscription has no link to this entry, so dropping it does not end
    // the listening.
    m_versionListeners.emplace_back(context, std::move(callback));
    return {};
}

void FakeChapterSource::announceVersions()
{
    for (const auto& [context, callback] : m_versionListeners) {
        if (context)
            callback();
    }
}

BibleVersion bibleVersion(const QString& abbreviation, BibleVersionSource source, qint64 id)
{
    BibleVersion version;
    version.id = id;
    version.name = abbreviation + QStringLiteral(" Bible");
    version.abbreviation = abbreviation;
    version.source = source;
    return version;
}

QMap<int, QString> chapterText(const QString& book, int chapter, QList<int> numbers)
{
    // A QMap sorts by verse, so the order of the numbers does not matter, and a gap such as 1, 3
    // stays a gap.
    QMap<int, QString> text;
    for (int n : numbers)
        text.insert(n, QStringLiteral("%1 %2:%3 text").arg(book).arg(chapter).arg(n));
    return text;
}

QMap<int, QString> chapterText(const QString& book, int chapter, int verseCount)
{
    QList<int> numbers;
    for (int n = 1; n <= verseCount; ++n)
        numbers.append(n);
    return chapterText(book, chapter, numbers);
}

WordEntry sampleWord(const QString& word)
{
    WordEntry entry;
    entry.word = word;
    entry.source = QStringLiteral("Test Dictionary");
    WordMeaning meaning;
    meaning.partOfSpeech = QStringLiteral("noun");
    meaning.definitions.append(WordDefinition {word + QStringLiteral(" defined"), {}});
    entry.meanings.append(meaning);
    return entry;
}

StrongsEntry sampleStrongs(const QString& id)
{
    StrongsEntry entry;
    entry.id = id;
    entry.lemma = QStringLiteral("lemma of ") + id;
    entry.definition = QStringLiteral("definition of ") + id;
    return entry;
}

SelectedStrongsTag sampleTag(const QString& id)
{
    SelectedStrongsTag tag;
    tag.strongsId = id;
    tag.verseRef = QStringLiteral("John 3:16");
    tag.englishWord = QStringLiteral("loved");
    return tag;
}

NoteDisplay sampleNote(const QString& text)
{
    return NoteDisplay {text, {}, NoteVerticalAlign::middle, NoteHorizontalAlign::center};
}

void StagingTest::SetUp()
{
    // The last passage goes to the preference store; every test starts without one.
    QSettings().clear();
    // Both overrides come before the first read, because source() below is what creates the fake,
    // and the casts in source() and controller() rely on these exact types.
    container.overrideWith(
        verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
            return std::make_unique<FakeChapterSource>();
        });
    container.overrideWith(
        versesControllerProvider, [](Ref& ref) -> std::unique_ptr<VersesController> {
            return std::make_unique<TestableVersesController>(ref);
        });
    makeStagePlantable(container);
    FakeChapterSource& fake = source();
    fake.versionList = {bibleVersion(QStringLiteral("KJV"), BibleVersionSource::bundled)};
    // These keys must have the form that VersesController::cacheKey builds, or fetchChapter finds
    // nothing and returns an empty chapter.
    fake.chapters.insert(QStringLiteral("John:3:bundled:KJV"), chapterText("John", 3, 36));
    fake.chapters.insert(QStringLiteral("Genesis:1:bundled:KJV"), chapterText("Genesis", 1, 31));
}

FakeChapterSource& StagingTest::source()
{
    return static_cast<FakeChapterSource&>(container.read(verseChapterSourceProvider));
}

TestableVersesController& StagingTest::controller()
{
    return static_cast<TestableVersesController&>(container.read(versesControllerProvider));
}

SongChunkSlot& StagingTest::songSlot(bool live)
{
    return container.read(live ? liveSongChunkProvider : previewSongChunkProvider);
}

NoteTextSlot& StagingTest::noteSlot(bool live)
{
    return container.read(live ? liveNoteTextProvider : previewNoteTextProvider);
}

void StagingTest::loadJohn3()
{
    runTask(controller().loadChapter(QStringLiteral("John"), 3));
    // A failed ASSERT ends this helper only; the calling test carries on.
    ASSERT_EQ(state().loadedBook, QStringLiteral("John"));
    ASSERT_EQ(state().verses.size(), 36);
}
