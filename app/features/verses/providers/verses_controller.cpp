/*
 * Loads bible chapters for the reader, moves its selection, keeps the deck and passes what is to
 * be shown to the StageController. loadChapter is the one place that changes the loaded chapter:
 * it resolves the version, tries m_chapterCache, then fetches, and lets the newest load alone
 * write the state. Verses staged by number are read from the loaded chapter, so the methods that
 * take a reference load first, then select, then stage. Coroutines that use members after a wait
 * hold a QPointer to the controller and check it first, since the controller may be gone by then.
 */
#include "verses_controller.h"

#include "core/async/async.h"
#include "core/services/api_exception.h"
#include "features/bibles/models/bibles_errors.h"
#include "features/stage/providers/stage_controller.h"
#include "features/verses/services/last_passage_store.h"
#include "features/verses/services/verse_chapter_source.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QPointer>
#include <QScopeGuard>
#include <algorithm>

namespace {

// Tried when no version is selected or the selected one is not listed. It may be missing from the
// listing as well, in which case the first listed version is taken.
const QString kFallbackVersion = QStringLiteral("KJV");

StageController& versesStage(Ref& ref)
{
    return ref.read(stageControllerProvider);
}

// The verse `delta` steps from `start` within the chapter (ascending, not empty). Numbers the
// chapter lacks are stepped over, so a gap never holds the step on the same missing target.
int adjacentVerse(const QList<VerseEntry>& verses, int start, int delta)
{
    // Computed in 64 bits so that start + delta cannot overflow; clamping to the first and last
    // verse brings the result back into int range.
    const qint64 first = verses.first().verse;
    const qint64 last = verses.last().verse;
    const int target = static_cast<int>(std::max(first, std::min(last, qint64(start) + delta)));
    // Forwards the first verse at or after the target is taken: with verses 1, 2, 4, a step of 1
    // from 2 aims at 3 and lands on 4.
    if (delta >= 0) {
        const auto it = std::lower_bound(verses.begin(), verses.end(), target,
            [](const VerseEntry& entry, int number) { return entry.verse < number; });
        return it == verses.end() ? target : it->verse;
    }
    // Backwards it is the last verse at or before the target: in the same chapter a step of -1
    // from 4 aims at 3 and lands on 2.
    const auto after = std::upper_bound(verses.begin(), verses.end(), target,
        [](int number, const VerseEntry& entry) { return number < entry.verse; });
    return after == verses.begin() ? target : std::prev(after)->verse;
}

QString describeVerseError(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

VersesController::VersesController(Ref& ref)
    : Notifier(ref)
{
    // The stage holds what this controller stages and outlives it, so the dispose hook below
    // still finds it.
    ref.watch(stageControllerProvider);
    // A signed-out reader starts with nothing staged of its own; songs and notes stay.
    ref.onDispose([&ref] { ref.read(stageControllerProvider).clearScripture(); });
}

VersesController::~VersesController() = default;

// Hands out a reference into the stage's own state, which the next staging may change; a caller
// that needs a value across a wait has to copy it first, as switchVersionAndRestage does.
const StageState& VersesController::stage() const
{
    return ref().read(stageControllerProvider).state();
}

// The source is part of the key because a cloud bible and a local one may share an abbreviation
// while their texts differ.
QString VersesController::cacheKey(const QString& book, int chapter, const BibleVersion& version)
{
    return book + QLatin1Char(':') + QString::number(chapter) + QLatin1Char(':')
        + bibleVersionSourceName(version.source) + QLatin1Char(':') + version.abbreviation;
}

// ---- chapters and navigation ----

QCoro::Task<std::optional<BibleVersion>> VersesController::resolveSelectedVersion()
{
    // The choice falls on the selected version if it is listed, then on the fallback, then on the
    // first one listed. The result is none when the listing is empty or fails, and callers then
    // leave things as they are.
    QPointer<VersesController> self(this);
    try {
        auto listing = ref().read(verseChapterSourceProvider).versions();
        const QList<BibleVersion> versions = co_await std::move(listing);
        if (!self || versions.isEmpty())
            co_return std::nullopt;
        const auto withAbbreviation = [&versions](const QString& abbreviation) {
            return std::find_if(versions.begin(), versions.end(),
                [&](const BibleVersion& v) { return v.abbreviation == abbreviation; });
        };
        // Asked after the listing has arrived, so a selection made during that wait still counts.
        if (const auto selected = ref().read(verseChapterSourceProvider).selectedVersion()) {
            if (auto it = withAbbreviation(*selected); it != versions.end())
                co_return *it;
        }
        if (auto it = withAbbreviation(kFallbackVersion); it != versions.end())
            co_return *it;
        co_return versions.first();
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("verses: version resolve failed: ")
                + describeVerseError(error);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("verses: version resolve failed: unknown error");
    }
    co_return std::nullopt;
}

// Changes the selection in the chapter source and nothing in this controller: the reader keeps its
// chapter and loadedVersion until loadChapter runs. Callers that want the new text must therefore
// load after this has finished.
QCoro::Task<void> VersesController::selectReadingVersion(QString abbreviation)
{
    auto selecting = ref().read(verseChapterSourceProvider).selectVersion(std::move(abbreviation));
    co_await std::move(selecting);
}

// A standard exception from the store is logged and goes no further, so the chapter or verse just
// shown is not affected by it.
void VersesController::rememberPassage(const QString& book, int chapter, std::optional<int> verse)
{
    try {
        ref().read(lastPassageStoreProvider).remember(book, chapter, verse);
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("verses: remember passage failed: ")
                + describeVerseError(error);
    }
}

QCoro::Task<void> VersesController::loadChapter(QString book, int chapter)
{
    if (book.isEmpty() || chapter < 1)
        co_return;
    QPointer<VersesController> self(this);
    auto resolving = resolveSelectedVersion();
    const std::optional<BibleVersion> version = co_await std::move(resolving);
    // Without a version the load ends quietly: the chapter on screen stays and no error is set.
    if (!self || !version)
        co_return;

    // Only the latest load may change the chapter: an older fetch that ends later is dropped.
    const quint64 load = ++m_latestLoad;
    const QString abbreviation = version->abbreviation;
    // Nothing to do when the chapter is already shown, and the selection survives. The load number
    // above has been drawn all the same: with John 3 on screen and John 4 on its way, asking for
    // John 3 again makes the answer for John 4 outdated. An empty verse list does not count as
    // shown, so a chapter that failed before is fetched again.
    if (state().loadedBook == book && state().loadedChapter == chapter
        && state().loadedVersion == abbreviation && !state().verses.isEmpty())
        co_return;

    const QString key = cacheKey(book, chapter, *version);
    if (const auto cached = m_chapterCache.constFind(key); cached != m_chapterCache.cend()) {
        // No check against m_latestLoad is needed here, as nothing was awaited since the number
        // was drawn. The selection is cleared because its number belonged to the chapter that is
        // leaving.
        setState(state().copyWith({.loadedBook = book,
            .loadedChapter = chapter,
            .loadedVersion = abbreviation,
            .verses = *cached,
            .loading = false,
            .clearError = true,
            .clearSelected = true}));
        rememberPassage(book, chapter, std::nullopt);
        co_return;
    }

    // With a chapter on screen it stays until the new one arrives.
    setState(state().copyWith({.loading = state().verses.isEmpty(), .clearError = true}));

    QMap<int, QString> fetched;
    std::optional<QString> failure;
    // Format and state exceptions bring their own message to the reader. Any other failure is
    // logged in detail, and the reader gets a general sentence chosen by where the bible is kept.
    try {
        auto fetching
            = ref().read(verseChapterSourceProvider).fetchChapter(book, chapter, *version);
        fetched = co_await std::move(fetching);
    } catch (const JsonFormatException& error) {
        qDebug().noquote() << QStringLiteral("loadChapter format error: ") + error.message;
        failure = error.message;
    } catch (const StateException& error) {
        qDebug().noquote() << QStringLiteral("loadChapter state error: ") + error.message;
        failure = error.message;
    } catch (...) {
        QString what;
        try {
            // Rethrows the exception being handled, so that the inner handlers can find a text for
            // the log whatever its type.
            throw;
        } catch (const ApiException& error) {
            what = error.toString();
        } catch (const std::exception& error) {
            what = describeVerseError(error);
        } catch (...) {
            what = QStringLiteral("unknown error");
        }
        qDebug().noquote() << QStringLiteral("loadChapter failed: ") + what;
        failure = version->source == BibleVersionSource::cloud
            ? QStringLiteral("Could not reach the server \u2014 check your connection.")
            : QStringLiteral("Could not read this bible from local storage.");
    }
    if (!self)
        co_return;

    if (failure) {
        // The failure of an outdated load is dropped, since it says nothing about the chapter
        // wanted now.
        if (load != m_latestLoad)
            co_return;
        // The verses are emptied but the loaded book, chapter and version stay as they were. With
        // the list empty, the next request for that same chapter passes the "already shown" test
        // and fetches again.
        setState(
            state().copyWith({.verses = QList<VerseEntry>(), .loading = false, .error = failure}));
        co_return;
    }

    // A QMap iterates in ascending key order: the list comes out sorted by verse number.
    QList<VerseEntry> verses;
    verses.reserve(fetched.size());
    for (auto it = fetched.cbegin(); it != fetched.cend(); ++it)
        verses.append(VerseEntry {it.key(), it.value()});

    // The chapter counts as loaded, though without verses, and the error explains why. It is
    // neither cached nor remembered, so another request asks the source again.
    if (verses.isEmpty()) {
        if (load != m_latestLoad)
            co_return;
        setState(state().copyWith({.loadedBook = book,
            .loadedChapter = chapter,
            .loadedVersion = abbreviation,
            .verses = QList<VerseEntry>(),
            .loading = false,
            .error = QStringLiteral("%1 has no chapter %2 \u2014 try a different number.")
                         .arg(book, QString::number(chapter))}));
        co_return;
    }

    // Cached before the check for a newer load: the text is good even if the reader has moved on,
    // and coming back to it then needs no fetch.
    m_chapterCache.insert(key, verses);
    if (load != m_latestLoad)
        co_return;
    setState(state().copyWith({.loadedBook = book,
        .loadedChapter = chapter,
        .loadedVersion = abbreviation,
        .verses = verses,
        .loading = false,
        .clearError = true,
        .clearSelected = true}));
    rememberPassage(book, chapter, std::nullopt);
}

// Has no effect before a first chapter is loaded. Once another version is selected, loadedVersion
// no longer matches the resolved one, so loadChapter does not stop at its "already shown" test;
// the selected verse is cleared as with any newly shown chapter.
QCoro::Task<void> VersesController::reloadForSelectedVersion()
{
    if (!state().loadedBook || !state().loadedChapter)
        co_return;
    auto loading = loadChapter(*state().loadedBook, *state().loadedChapter);
    co_await std::move(loading);
}

// Selects the verse without checking that the chapter has it; numbers below 1 are ignored. The
// passage is remembered only when a chapter is loaded to go with the number.
void VersesController::scrollToVerse(int verse)
{
    if (verse < 1)
        return;
    setState(state().copyWith({.selectedVerse = verse}));
    if (state().loadedBook && state().loadedChapter)
        rememberPassage(*state().loadedBook, *state().loadedChapter, verse);
}

void VersesController::selectAdjacent(int delta)
{
    if (state().verses.isEmpty())
        return;
    // The live verse leads, then the selected one, then verse 1.
    const int start = liveVerse() ? liveVerse()->verse : state().selectedVerse.value_or(1);
    const int target = adjacentVerse(state().verses, start, delta);
    // At either end of the chapter the target is clamped back to the start: one step on from verse
    // 36 of 36 gives 36, and nothing is staged again.
    if (target == start)
        return;
    scrollToVerse(target);
    sendToLive(target);
    sendToPreview(target);
}

// Steps the live or the preview verse by delta, first bringing the reader to that verse's chapter
// if it shows another one or nothing. A live step also updates the preview, while a preview step
// leaves live alone.
QCoro::Task<void> VersesController::moveAdjacent(int delta, bool live)
{
    QPointer<VersesController> self(this);
    // The step is taken in the chapter of the verse it starts from: a verse staged from
    // elsewhere (a detection) must not have its number stepped in the chapter the reader shows.
    const std::optional<VerseRef> from = live ? liveVerse() : previewVerse();
    const bool elsewhere = from && !showsChapter(from->book, from->chapter);
    if (state().verses.isEmpty() || elsewhere) {
        // A verse from another chapter decides itself which chapter is loaded. When the reader is
        // merely empty, the preview verse is tried first and the live one after it.
        const std::optional<VerseRef> staged
            = elsewhere ? from : (previewVerse() ? previewVerse() : liveVerse());
        if (!staged)
            co_return;
        // The version goes first because loadChapter reads whichever is selected; the step then
        // continues in the translation that was staged.
        if (staged->version) {
            auto selecting = selectReadingVersion(*staged->version);
            co_await std::move(selecting);
            if (!self)
                co_return;
        }
        auto loading = loadChapter(staged->book, staged->chapter);
        co_await std::move(loading);
        // The load may have failed or lost to a newer one. Stepping on regardless would apply the
        // number to the wrong chapter.
        if (!self || state().verses.isEmpty() || !showsChapter(staged->book, staged->chapter))
            co_return;
    }

    // Read again rather than taken from the copy above, since the stage may have changed during
    // the load.
    const std::optional<VerseRef>& slot = live ? liveVerse() : previewVerse();
    // A staged range steps from its first verse and becomes a single verse: 16-18 with a delta of
    // 1 gives 17.
    const int start
        = slot ? slot->verse : state().selectedVerse.value_or(state().verses.first().verse);
    const int target = adjacentVerse(state().verses, start, delta);
    if (target == start)
        co_return;
    scrollToVerse(target);
    sendToPreview(target);
    if (live)
        sendToLive(target);
}

// ---- staging ----

bool VersesController::showsChapter(const QString& book, int chapter) const
{
    return state().loadedBook == book && state().loadedChapter == chapter;
}

namespace {

// The result is none when the chapter lacks the number, so callers stage nothing instead of a
// verse without text.
std::optional<VerseRef> verseOfChapter(const QString& book, int chapter,
    const QList<VerseEntry>& verses, const std::optional<QString>& version, int verse)
{
    const auto it = std::find_if(verses.cbegin(), verses.cend(),
        [verse](const VerseEntry& entry) { return entry.verse == verse; });
    if (it == verses.cend())
        return std::nullopt;
    return VerseRef {book, chapter, verse, std::nullopt, it->text, version};
}

std::optional<VerseRef> rangeOfChapter(const QString& book, int chapter,
    const QList<VerseEntry>& verses, const std::optional<QString>& version, int first, int last)
{
    // At most three verses: a screen has room for no more.
    const qint64 end = std::max<qint64>(first, std::min<qint64>(last, qint64(first) + 2));
    // A request for 16 to 20 ends at 18, and a last verse below the first leaves the first alone.
    // The sum is made in 64 bits so that first + 2 cannot overflow.
    QStringList lines;
    std::optional<int> lowest;
    std::optional<int> highest;
    for (const VerseEntry& entry : verses) {
        if (entry.verse < first || entry.verse > end)
            continue;
        lines.append(QString::number(entry.verse) + QLatin1Char(' ') + entry.text);
        // The reference names the verses found, not those asked for: 16 to 18 in a chapter that
        // ends at 17 becomes 16-17.
        lowest = lowest ? std::min(*lowest, entry.verse) : entry.verse;
        highest = highest ? std::max(*highest, entry.verse) : entry.verse;
    }
    if (lines.isEmpty())
        return std::nullopt;
    return VerseRef {book, chapter, *lowest, highest, lines.join(QLatin1Char('\n')), version};
}

// The same verses of the same chapter, from that chapter's verses in another version.
std::optional<VerseRef> sameReferenceIn(
    const VerseRef& reference, const QList<VerseEntry>& verses, const QString& version)
{
    // An end equal to the start is treated as a single verse, because rangeOfChapter sets the end
    // even when just one verse matched. The difference shows in the text: lines of a range begin
    // with the verse number, a single verse has none.
    if (reference.verseEnd && *reference.verseEnd > reference.verse)
        return rangeOfChapter(reference.book, reference.chapter, verses, version, reference.verse,
            *reference.verseEnd);
    return verseOfChapter(reference.book, reference.chapter, verses, version, reference.verse);
}

} // namespace

// Reads the loaded chapter alone, so the verse carries the reader's text and loadedVersion, even
// if another version has been selected since.
std::optional<VerseRef> VersesController::verseFromChapter(int verse) const
{
    const VersesState& s = state();
    if (!s.loadedBook || !s.loadedChapter)
        return std::nullopt;
    return verseOfChapter(*s.loadedBook, *s.loadedChapter, s.verses, s.loadedVersion, verse);
}

std::optional<VerseRef> VersesController::rangeFromChapter(int first, int last) const
{
    const VersesState& s = state();
    if (!s.loadedBook || !s.loadedChapter || s.verses.isEmpty())
        return std::nullopt;
    return rangeOfChapter(*s.loadedBook, *s.loadedChapter, s.verses, s.loadedVersion, first, last);
}

// Gets a chapter for re-staging without disturbing the reader: it draws no load number and sets no
// state, so it can neither outdate a running loadChapter nor replace what is shown. It shares the
// chapter cache with loadChapter.
QCoro::Task<std::optional<VersesController::ChapterText>> VersesController::chapterInReadingVersion(
    QString book, int chapter)
{
    QPointer<VersesController> self(this);
    auto resolving = resolveSelectedVersion();
    const std::optional<BibleVersion> version = co_await std::move(resolving);
    if (!self || !version)
        co_return std::nullopt;
    const QString key = cacheKey(book, chapter, *version);
    if (const auto cached = m_chapterCache.constFind(key); cached != m_chapterCache.cend()) {
        const ChapterText text {version->abbreviation, *cached};
        co_return text;
    }
    QMap<int, QString> fetched;
    try {
        auto fetching
            = ref().read(verseChapterSourceProvider).fetchChapter(book, chapter, *version);
        fetched = co_await std::move(fetching);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("verses: chapter for a new version failed: ")
                + describeException(std::current_exception());
        co_return std::nullopt;
    }
    // An empty chapter is not cached, so a later request asks the source again.
    if (!self || fetched.isEmpty())
        co_return std::nullopt;
    QList<VerseEntry> verses;
    verses.reserve(fetched.size());
    for (auto it = fetched.cbegin(); it != fetched.cend(); ++it)
        verses.append(VerseEntry {it.key(), it.value()});
    m_chapterCache.insert(key, verses);
    const ChapterText text {version->abbreviation, verses};
    co_return text;
}

// The result is none when the chapter cannot be had or the version lacks the verses; callers then
// leave the stage as it is. The reference is taken by value because it is needed after the wait.
QCoro::Task<std::optional<VerseRef>> VersesController::inReadingVersion(VerseRef reference)
{
    QPointer<VersesController> self(this);
    auto fetching = chapterInReadingVersion(reference.book, reference.chapter);
    const std::optional<ChapterText> chapter = co_await std::move(fetching);
    if (!self || !chapter)
        co_return std::nullopt;
    co_return sameReferenceIn(reference, chapter->verses, chapter->version);
}

// Selects the version, reloads the reader, then stages again what was on screen in the new text.
// With inPlace the live and preview verses each stay on their side; otherwise one verse goes to
// the side asked for.
QCoro::Task<void> VersesController::switchVersionAndRestage(
    QString abbreviation, VersionRestage where)
{
    QPointer<VersesController> self(this);
    // The references on screen are kept as they are (book, chapter and verses): the reader may
    // show another chapter by now, whose verse of the same number is another verse.
    const std::optional<VerseRef> live = liveVerse();
    const std::optional<VerseRef> preview = previewVerse();
    // Holds just the reference; its text is looked up later in the new version.
    std::optional<VerseRef> selected;
    if (state().loadedBook && state().loadedChapter && state().selectedVerse)
        selected = VerseRef {*state().loadedBook, *state().loadedChapter, *state().selectedVerse};
    // Live comes before preview, and the reader's selection counts when neither side holds a
    // verse.
    const std::optional<VerseRef> onScreen = live ? live : preview ? preview : selected;

    auto selecting = selectReadingVersion(std::move(abbreviation));
    co_await std::move(selecting);
    if (!self)
        co_return;
    // A reader with a chapter keeps that chapter in the new version. The chapter of the verse on
    // screen is loaded only when the reader has none.
    if (state().loadedBook && state().loadedChapter) {
        auto reloading = reloadForSelectedVersion();
        co_await std::move(reloading);
    } else if (onScreen) {
        auto loading = loadChapter(onScreen->book, onScreen->chapter);
        co_await std::move(loading);
    }
    if (!self || !onScreen)
        co_return;
    if (where != VersionRestage::inPlace) {
        auto fetching = inReadingVersion(*onScreen);
        const std::optional<VerseRef> again = co_await std::move(fetching);
        // When the new version lacks the verse, the side keeps what it shows.
        if (self && again)
            versesStage(ref()).present(
                where == VersionRestage::toLive ? StageSide::live : StageSide::preview, *again);
        co_return;
    }
    // Each verse stays where it is: a verse waiting in preview was kept from the wall by
    // someone, and a change of version is no reason to put it there.
    const auto sameReference = [](const VerseRef& a, const VerseRef& b) {
        // Version and text are ignored on purpose, as they are what changes. A missing end equals
        // the verse itself, so 16 and 16-16 are the same reference.
        return a.book == b.book && a.chapter == b.chapter && a.verse == b.verse
            && a.verseEnd.value_or(a.verse) == b.verseEnd.value_or(b.verse);
    };
    std::optional<VerseRef> liveAgain;
    if (live) {
        auto fetching = inReadingVersion(*live);
        liveAgain = co_await std::move(fetching);
        if (!self)
            co_return;
    }
    // What the preview shows now (it may have changed meanwhile) is what is re-staged there.
    std::optional<VerseRef> previewAgain;
    // The selection takes the preview's place only when nothing was staged at all. With a live
    // verse and an empty preview the result is none, and the preview stays empty.
    const std::optional<VerseRef> shownInPreview = live || preview ? preview : selected;
    // The same verses on both sides need one look-up; liveAgain being present also guarantees that
    // live holds a value.
    if (shownInPreview && liveAgain && sameReference(*shownInPreview, *live)) {
        previewAgain = liveAgain;
    } else if (shownInPreview) {
        auto fetching = inReadingVersion(*shownInPreview);
        previewAgain = co_await std::move(fetching);
        if (!self)
            co_return;
    }
    // Something else may have gone live during the waits. It is then left alone, as replacing it
    // would bring back a verse already taken down.
    if (liveAgain && liveVerse() && sameReference(*liveVerse(), *live))
        versesStage(ref()).present(StageSide::live, *liveAgain);
    // Compared as a whole, and two empty values are equal: a selected verse goes to the preview
    // only if that is still without a verse.
    if (previewAgain && (previewVerse() == preview))
        versesStage(ref()).present(StageSide::preview, *previewAgain);
}

// Like the three sends below, this does nothing when the loaded chapter has no matching verse, so
// what was staged before stays.
void VersesController::sendToPreview(int verse)
{
    if (const auto found = verseFromChapter(verse))
        versesStage(ref()).present(StageSide::preview, *found);
}

void VersesController::sendToLive(int verse)
{
    if (const auto found = verseFromChapter(verse))
        versesStage(ref()).present(StageSide::live, *found);
}

void VersesController::sendRangeToPreview(int first, int last)
{
    if (const auto range = rangeFromChapter(first, last))
        versesStage(ref()).present(StageSide::preview, *range);
}

void VersesController::sendRangeToLive(int first, int last)
{
    if (const auto range = rangeFromChapter(first, last))
        versesStage(ref()).present(StageSide::live, *range);
}

// Brings the reader to the chapter, selects the verse and puts it in preview. A chapter already
// shown is used as it is, in its loaded version, without another load.
QCoro::Task<void> VersesController::previewRef(
    QString book, int chapter, int verse, std::optional<int> verseEnd)
{
    QPointer<VersesController> self(this);
    if (!showsChapter(book, chapter)) {
        auto loading = loadChapter(book, chapter);
        co_await std::move(loading);
        // A load that failed or was overtaken leaves another chapter in the reader, whose verse of
        // that number would be the wrong one.
        if (!self || !showsChapter(book, chapter))
            co_return;
    }
    // Follows the load, which clears the selection.
    scrollToVerse(verse);
    if (verseEnd && *verseEnd > verse)
        sendRangeToPreview(verse, *verseEnd);
    else
        sendToPreview(verse);
}

QCoro::Task<void> VersesController::presentRef(
    QString book, int chapter, int verse, std::optional<int> verseEnd)
{
    QPointer<VersesController> self(this);
    auto previewing = previewRef(book, chapter, verse, verseEnd);
    co_await std::move(previewing);
    // previewRef also returns normally when it gave up, so the chapter is checked again before
    // anything goes live.
    if (!self || !showsChapter(book, chapter))
        co_return;
    if (verseEnd && *verseEnd > verse)
        sendRangeToLive(verse, *verseEnd);
    else
        sendToLive(verse);
}

// Stages the detected verse exactly as received, before any loading, so the screen does not wait
// for the chapter. A detection for the preview ends there and does not move the reader.
QCoro::Task<void> VersesController::stageDetectionRef(
    VerseRef detected, bool live, bool switchReadingVersion)
{
    if (!live) {
        versesStage(ref()).present(StageSide::preview, detected);
        co_return;
    }
    versesStage(ref()).presentOnBoth(detected);

    QPointer<VersesController> self(this);
    // Without the switch the reader follows in its own version, while the stage keeps the text
    // that was detected.
    if (switchReadingVersion && detected.version) {
        auto selecting = selectReadingVersion(*detected.version);
        co_await std::move(selecting);
        if (!self)
            co_return;
    }
    auto loading = loadChapter(detected.book, detected.chapter);
    co_await std::move(loading);
    if (self)
        scrollToVerse(detected.verse);
}

// A library image in preview takes precedence over a verse and moves without touching the reader.
// With neither there, nothing happens.
QCoro::Task<void> VersesController::sendPreviewToLive()
{
    if (previewLibraryImage()) {
        sendLibraryImageToLive(*previewLibraryImage());
        co_return;
    }
    if (!previewVerse())
        co_return;

    // Copied because the stage may change during the waits below, while the reader must follow the
    // verse that was promoted.
    const VerseRef promoted = *previewVerse();
    versesStage(ref()).present(StageSide::live, promoted);
    // The verse itself is not withdrawn from the preview; just a song chunk or note beside it is.
    versesStage(ref()).withdraw(StageSide::preview, StageSlot::songChunk);
    versesStage(ref()).withdraw(StageSide::preview, StageSlot::note);

    QPointer<VersesController> self(this);
    // A verse staged in another version than the one loaded makes the reader reload even in the
    // same chapter. A verse without a version never does.
    const bool otherVersion = promoted.version && promoted.version != state().loadedVersion;
    if (!showsChapter(promoted.book, promoted.chapter) || otherVersion) {
        if (promoted.version) {
            auto selecting = selectReadingVersion(*promoted.version);
            co_await std::move(selecting);
            if (!self)
                co_return;
        }
        auto loading = loadChapter(promoted.book, promoted.chapter);
        co_await std::move(loading);
        if (!self)
            co_return;
    }
    scrollToVerse(promoted.verse);
}

// Words, Strong's pages, images and videos arrive complete from the caller, so unlike verses they
// are staged without a loaded chapter.
void VersesController::sendWordToPreview(const WordEntry& entry, int pageIndex)
{
    versesStage(ref()).present(StageSide::preview, StagedWord {entry, pageIndex});
}

void VersesController::sendWordToLive(const WordEntry& entry, int pageIndex)
{
    versesStage(ref()).present(StageSide::live, StagedWord {entry, pageIndex});
}

void VersesController::presentWord(const WordEntry& entry, int pageIndex)
{
    versesStage(ref()).presentOnBoth(StagedWord {entry, pageIndex});
}

void VersesController::setPreviewWordPage(int page)
{
    versesStage(ref()).setWordPage(StageSide::preview, page);
}

void VersesController::setLiveWordPage(int page)
{
    versesStage(ref()).setWordPage(StageSide::live, page);
}

void VersesController::setPreviewStrongsPage(int page)
{
    versesStage(ref()).setStrongsPage(StageSide::preview, page);
}

void VersesController::setLiveStrongsPage(int page)
{
    versesStage(ref()).setStrongsPage(StageSide::live, page);
}

void VersesController::sendStrongsToPreview(
    const StrongsEntry& entry, const SelectedStrongsTag& tag, int page)
{
    versesStage(ref()).present(StageSide::preview, StagedStrongsPage {{entry, tag}, page});
}

void VersesController::sendStrongsToLive(
    const StrongsEntry& entry, const SelectedStrongsTag& tag, int page)
{
    versesStage(ref()).present(StageSide::live, StagedStrongsPage {{entry, tag}, page});
}

void VersesController::presentStrongs(
    const StrongsEntry& entry, const SelectedStrongsTag& tag, int page)
{
    versesStage(ref()).presentOnBoth(StagedStrongsPage {{entry, tag}, page});
}

void VersesController::sendLibraryImageToPreview(const QString& url)
{
    versesStage(ref()).present(StageSide::preview, StagedImage {url});
}

void VersesController::sendLibraryImageToLive(const QString& url)
{
    versesStage(ref()).present(StageSide::live, StagedImage {url});
}

void VersesController::sendVideoToPreview(const QString& path)
{
    versesStage(ref()).present(StageSide::preview, StagedVideo {path});
}

void VersesController::sendVideoToLive(const QString& path)
{
    versesStage(ref()).present(StageSide::live, StagedVideo {path});
}

// Withdraws the video slot alone, whereas clearPreview asks the stage to clear the whole side.
void VersesController::clearPreviewVideo()
{
    versesStage(ref()).withdraw(StageSide::preview, StageSlot::video);
}

void VersesController::clearLiveVideo()
{
    versesStage(ref()).withdraw(StageSide::live, StageSlot::video);
}

void VersesController::clearPreview()
{
    versesStage(ref()).clear(StageSide::preview);
}

void VersesController::clearLive()
{
    versesStage(ref()).clear(StageSide::live);
}

void VersesController::setLiveBg(LiveBg value)
{
    versesStage(ref()).setLiveBg(value);
}

// Goes straight to live; the preview is not involved.
void VersesController::stageNoteText(const NoteDisplay& note)
{
    versesStage(ref()).present(StageSide::live, note);
}

// Replaces the live side with the received state while m_applyingRemoteLiveState is raised, so
// code that runs within the replaceLive call can tell this change from a local one.
void VersesController::applyRemoteLiveState(const RemoteLiveState& received)
{
    // Restores what was there, so a nested call cannot lower the flag under an outer one.
    const bool outer = std::exchange(m_applyingRemoteLiveState, true);
    // Lowers the flag on every way out, an exception included. In a nested call outer is true, so
    // the flag stays raised until the first call ends.
    const auto lower = qScopeGuard([this, outer] { m_applyingRemoteLiveState = outer; });

    // Starts from default slots, so a slot not filled below is handed over at its default instead
    // of keeping its current live content.
    StageSlots live;
    live.verse = received.verse;
    live.word = received.word;
    live.wordPage = received.wordPage;
    live.strongs = received.strongs;
    live.strongsPage = received.strongsPage;
    live.libraryImage = received.libraryImage;
    versesStage(ref()).replaceLive(live, received.liveBg);
}

// ---- deck ----

void VersesController::addToDeck(int verse)
{
    if (const auto found = verseFromChapter(verse))
        addRefToDeck(*found);
}

// Works on a copy of the list and sets it as a new state, like the other deck changes. Nothing
// looks for duplicates, so the same verse can be queued twice.
void VersesController::addRefToDeck(const VerseRef& verse)
{
    QList<DeckItem> deck = state().deck;
    deck.append(DeckVerse {verse});
    setState(state().copyWith({.deck = std::move(deck)}));
}

void VersesController::addWordToDeck(const WordEntry& entry)
{
    QList<DeckItem> deck = state().deck;
    deck.append(DeckWord {entry});
    setState(state().copyWith({.deck = std::move(deck)}));
}

void VersesController::addStrongsToDeck(
    const StrongsEntry& entry, const SelectedStrongsTag& tag, int page)
{
    QList<DeckItem> deck = state().deck;
    // The page is kept, so presentFromDeck reopens the entry there; a queued word has none and
    // starts at page 0.
    deck.append(DeckStrongs {entry, tag, page});
    setState(state().copyWith({.deck = std::move(deck)}));
}

void VersesController::removeFromDeck(int position)
{
    // A position outside the deck is ignored, for example from a list drawn before the last
    // removal.
    if (position < 0 || position >= state().deck.size())
        return;
    QList<DeckItem> deck = state().deck;
    deck.removeAt(position);
    setState(state().copyWith({.deck = std::move(deck)}));
}

QCoro::Task<void> VersesController::presentFromDeck(int position)
{
    if (position < 0 || position >= state().deck.size())
        co_return;
    // A copy: the deck may change while the chapter loads.
    const DeckItem item = state().deck.at(position);
    if (const auto* verse = std::get_if<DeckVerse>(&item)) {
        // Just the reference of a queued verse is used: presentRef takes the text from the chapter
        // in the reader, so the verse can appear in another version than the one it was queued in.
        const VerseRef& queued = verse->ref;
        auto presenting = presentRef(queued.book, queued.chapter, queued.verse, queued.verseEnd);
        co_await std::move(presenting);
    } else if (const auto* word = std::get_if<DeckWord>(&item)) {
        presentWord(word->entry, 0);
    } else if (const auto* strongs = std::get_if<DeckStrongs>(&item)) {
        presentStrongs(strongs->entry, strongs->tag, strongs->page);
    }
}

void VersesController::clearDeck()
{
    // An empty deck is left alone, which spares a state change that would alter nothing.
    if (!state().deck.isEmpty())
        setState(state().copyWith({.deck = QList<DeckItem>()}));
}

const NotifierProvider<VersesController> versesControllerProvider {
    "versesControllerProvider", [](Ref& ref) { return std::make_unique<VersesController>(ref); }};
