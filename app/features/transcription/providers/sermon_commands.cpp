#include "features/transcription/providers/sermon_commands.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/bottom_tabs_provider.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/bibles/providers/selected_bible_version_notifier.h"
#include "features/dictionary/providers/dictionary_search.h"
#include "features/transcription/models/detection_record.h"
#include "features/transcription/providers/transcription_host.h"
#include "features/transcription/services/auto_live_rule.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/ref.h"
#include "scripture/sermon_command_classifier.h"
#include "scripture/spoken_reference_detector.h"
#include "scripture/verse_counts.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>

namespace {

QStringList commandWordsIn(const QString& text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return text.split(whiteSpace, Qt::SkipEmptyParts);
}

} // namespace

SermonCommands::SermonCommands(Ref& ref, TranscriptionHost& host, QObject* parent)
    : QObject(parent)
    , m_ref(ref)
    , m_host(host)
    , m_clock(ref.read(clockProvider))
{ }

QList<BibleVersion> SermonCommands::installedVersions() const
{
    QList<BibleVersion> versions;
    const SharedFuture<BibleVersionList> merged = m_ref.read(mergedBibleVersionsProvider);
    if (!merged.isDone() || merged.hasError())
        return versions;
    // The list is already there, so this eager coroutine runs to its end before launch returns.
    const auto take
        = [](SharedFuture<BibleVersionList> future,
              QList<BibleVersion>* into) -> QCoro::Task<void> { *into = co_await future.result(); };
    launch(take(merged, &versions));
    return versions;
}

bool SermonCommands::tryCommandRegex()
{
    const TranscriptionState& record = m_host.record();
    const QStringList& lines = record.transcriptLines;
    if (lines.isEmpty())
        return false;
    const QString last = lines.last();
    const QString normalized = SermonCommandClassifier::normalize(last);
    if (normalized.isEmpty())
        return false;
    // Only the same line read again at the next pass is the same command: said again after other
    // words, it is another.
    const LineRead line {lines.size(),
        record.transcriptLineTimes.isEmpty() ? QDateTime() : record.transcriptLineTimes.last(),
        normalized};
    if (m_lastCommandLine == line)
        return true;
    // A line that names a reference ("romans eight twenty eight and the next verse") is that
    // reference: the detection reads it, by its own rule, and a step in it would be taken from
    // the place before it.
    SpokenReferenceDetector reader;
    if (const std::optional<SpokenRefResult> named = reader.detect(commandWordsIn(normalized));
        named && !named->inferred)
        return false;
    const std::optional<SermonCommand> command
        = SermonCommandClassifier().classify(last, installedVersions());
    if (!command)
        return false;
    // A step in a line that names a book, a chapter or a verse by its number ("we will read verse
    // twenty next", "chapter four verse one and the next verse") is no step from the place before:
    // the line names a place of its own, which may wait in preview. So may a bare number.
    if (std::holds_alternative<NextVerseCommand>(*command)
        || std::holds_alternative<PreviousVerseCommand>(*command)) {
        if (const auto named = SermonCommandClassifier::placeNamedIn(normalized); named.any()) {
            // A bare number names no place surely enough to take one from it: nothing moves.
            if (named.book || named.chapter || named.verse)
                hearNamedPlace(named.book, named.chapter, named.verse);
            m_lastCommandLine = line;
            return true;
        }
    }
    dispatchCommand(*command, m_host.heardLine(last));
    m_lastCommandLine = line;
    return true;
}

void SermonCommands::hearNamedPlace(
    const std::optional<QString>& book, std::optional<int> chapter, std::optional<int> verse)
{
    // What the line leaves out is taken from the place last heard, else from the verse shown: a
    // book named alone is a chapter not yet known.
    VersesController& verses = m_ref.read(versesControllerProvider);
    const std::optional<HeardPlace> before = m_host.placeLastHeard();
    const std::optional<VerseRef> shown
        = verses.liveVerse() ? verses.liveVerse() : verses.previewVerse();
    QString placeBook = before ? before->book : (shown ? shown->book : QString());
    int placeChapter = before ? before->chapter : (shown ? shown->chapter : 0);
    if (book && *book != placeBook) {
        placeBook = *book;
        placeChapter = 0;
    }
    if (chapter)
        placeChapter = *chapter;
    if (placeBook.isEmpty())
        return;
    m_host.commandMovedTo({placeBook, placeChapter, verse, false, false});
    if (m_host.record().detectionMode == AutoFireMode::manual || placeChapter <= 0 || !verse
        || !verse_counts::exists(placeBook, placeChapter, *verse))
        return;
    launch(verses.previewRef(placeBook, placeChapter, *verse),
        QStringLiteral("SermonCommands::hearNamedPlace"));
}

namespace {

// Lets std::visit take one lambda per command; a command without one does not compile.
template<class... Handlers> struct OnCommand : Handlers... {
    using Handlers::operator()...;
};

QString spokenCommandKey(const SermonCommand& command)
{
    return std::visit(OnCommand {
                          [](const TranslationCommand& translation) {
                              return QStringLiteral("translation:")
                                  + translation.abbreviation.toUpper();
                          },
                          [](const DefineCommand& define) {
                              return QStringLiteral("define:") + define.word.toLower();
                          },
                          [](const GotoVerseCommand& go) {
                              return QStringLiteral("goto:") + QString::number(go.verse);
                          },
                          [](const PreviousVerseCommand&) { return QStringLiteral("previous"); },
                          [](const NextVerseCommand&) { return QStringLiteral("next"); },
                      },
        command);
}

} // namespace

void SermonCommands::dispatchCommand(
    const SermonCommand& command, const heard_words::HeardWords& heard)
{
    if (m_host.record().detectionMode == AutoFireMode::manual)
        return;
    VersesController& verses = m_ref.read(versesControllerProvider);
    // A command moves what is live by the rule a verse goes live by: from words heard surely,
    // none of them doubted where another reading asks for something else.
    auto_live::CommandScene scene;
    const std::optional<VerseRef> shown
        = verses.liveVerse() ? verses.liveVerse() : verses.previewVerse();
    if (shown) {
        scene.book = shown->book;
        scene.chapter = shown->chapter;
        scene.verse = shown->verse;
    } else if (verses.state().loadedBook && verses.state().loadedChapter) {
        scene.book = *verses.state().loadedBook;
        scene.chapter = *verses.state().loadedChapter;
    }
    for (const BibleVersion& version : installedVersions())
        scene.versions.append(version.abbreviation);
    // A step is taken from the place the preacher last named, and a verse number in its chapter:
    // where that place was heard in doubt, or is not the verse live (a verse held in preview,
    // one the operator took out of preview since, one the Bible does not have), stepping the live
    // verse would put up a verse nobody is talking about.
    const std::optional<HeardPlace> place = m_host.placeLastHeard();
    const auto shownAs
        = [](const std::optional<VerseRef>& verse) -> std::optional<auto_live::ShownVerse> {
        if (!verse)
            return std::nullopt;
        return auto_live::ShownVerse {verse->book, verse->chapter, verse->verse};
    };
    scene.fromVerseLive = auto_live::startsFromVerseLive(
        command, place, shownAs(verses.liveVerse()), shownAs(verses.previewVerse()));
    const bool live = auto_live::staging(m_host.record().detectionMode,
                          auto_live::commandFinding(
                              heard.words, heard.confidences, heard.others, command, scene))
        == auto_live::Staging::live;
    const QString key = spokenCommandKey(command);
    const qint64 nowMs = m_clock.wallMs();
    if (const auto last = m_lastCommandAt.constFind(key);
        last != m_lastCommandAt.cend() && nowMs - *last < SermonCommands::kCommandDebounceMs)
        return;
    m_lastCommandAt.insert(key, nowMs);

    const std::optional<VerseRef> target = live ? verses.liveVerse() : verses.previewVerse();
    const auto step = [&](int delta) {
        if (live) {
            if (target
                && verse_counts::exists(target->book, target->chapter, target->verse + delta)) {
                m_host.expectLive(target->book, target->chapter, target->verse + delta);
                m_host.commandMovedTo(
                    {target->book, target->chapter, target->verse + delta, true, true});
            }
            launch(
                verses.moveAdjacent(delta, true), QStringLiteral("SermonCommands::moveAdjacent"));
            return;
        }
        stepInPreview(delta, place);
    };
    // Whether the command moves off the verse on screen.
    const bool moves = std::visit(
        OnCommand {
            [&](const TranslationCommand& translation) {
                const QString wanted = translation.abbreviation.toUpper();
                const QList<BibleVersion> versions = installedVersions();
                const bool installed = std::any_of(
                    versions.cbegin(), versions.cend(), [&](const BibleVersion& version) {
                        return version.abbreviation.toUpper() == wanted;
                    });
                if (!installed) {
                    qDebug().noquote() << QStringLiteral(
                        "[command] translation \"%1\" not in versions list (no-op)")
                                              .arg(translation.abbreviation);
                    return false;
                }
                launch(swapVersionAndRestageLive(wanted, live),
                    QStringLiteral("SermonCommands::swapVersionAndRestageLive"));
                return false;
            },
            [&](const DefineCommand& define) {
                defineSpokenWord(define.word, live);
                return false;
            },
            [&](const GotoVerseCommand& go) {
                if (go.verse <= 0)
                    return true;
                // A number held in preview is taken in the chapter last named; a book named
                // without its chapter leaves it nowhere to be taken.
                std::optional<VerseRef> from = target;
                if (!live && place) {
                    if (place->chapter <= 0)
                        return false;
                    from = VerseRef {place->book, place->chapter, place->verse.value_or(1),
                        std::nullopt, QString(), std::nullopt};
                }
                if (live && from)
                    m_host.expectLive(from->book, from->chapter, go.verse);
                gotoVerse(go.verse, live, from);
                if (from)
                    m_host.commandMovedTo({from->book, from->chapter, go.verse,
                        live
                            || (place && place->chapterSure && place->book == from->book
                                && place->chapter == from->chapter),
                        live});
                return true;
            },
            [&](const PreviousVerseCommand&) {
                step(-1);
                return true;
            },
            [&](const NextVerseCommand&) {
                step(1);
                return true;
            },
        },
        command);
    // The verse the preacher moved away from is still in the recent words: keep auto-fire from
    // bringing it straight back.
    if (moves && target)
        m_host.commandMovedAwayFrom(
            detection::referenceKey(target->book, target->chapter, target->verse));
}

void SermonCommands::gotoVerse(int verse, bool live, const std::optional<VerseRef>& from)
{
    VersesController& verses = m_ref.read(versesControllerProvider);
    // The number is a verse of the chapter being talked about, which a detection may have
    // staged without opening it in the reader.
    if (from
        && (verses.state().loadedBook != from->book
            || verses.state().loadedChapter != from->chapter)) {
        launch(live ? verses.presentRef(from->book, from->chapter, verse)
                    : verses.previewRef(from->book, from->chapter, verse),
            QStringLiteral("SermonCommands::gotoVerse"));
        return;
    }
    const QList<VerseEntry>& loaded = verses.state().verses;
    if (loaded.isEmpty() || verse < loaded.first().verse || verse > loaded.last().verse)
        return;
    verses.scrollToVerse(verse);
    verses.sendToPreview(verse);
    if (live)
        verses.sendToLive(verse);
}

void SermonCommands::stepInPreview(int delta, const std::optional<HeardPlace>& place)
{
    VersesController& verses = m_ref.read(versesControllerProvider);
    // From the verse last named, staged or not; the verse in preview where none was named.
    if (place && place->chapter <= 0)
        return;
    std::optional<VerseRef> from = verses.previewVerse();
    if (place && place->verse)
        from = VerseRef {
            place->book, place->chapter, *place->verse, std::nullopt, QString(), std::nullopt};
    if (!place || !place->verse) {
        launch(verses.moveAdjacent(delta, false), QStringLiteral("SermonCommands::moveAdjacent"));
    } else if (verse_counts::exists(from->book, from->chapter, from->verse + delta)) {
        launch(verses.previewRef(from->book, from->chapter, from->verse + delta),
            QStringLiteral("SermonCommands::stepInPreview"));
    } else {
        return;
    }
    if (from && verse_counts::exists(from->book, from->chapter, from->verse + delta)) {
        m_host.commandMovedTo({from->book, from->chapter, from->verse + delta,
            place && place->chapterSure && place->book == from->book
                && place->chapter == from->chapter,
            false});
    }
}

QCoro::Task<void> SermonCommands::swapVersionAndRestageLive(QString abbreviation, bool live)
{
    QPointer<VersesController> verses(&m_ref.read(versesControllerProvider));
    // Where the command may move what is live, each verse is re-staged where it is; where it
    // may not, the verse on screen waits in preview in the new version for the operator.
    auto switching = verses->switchVersionAndRestage(
        std::move(abbreviation), live ? VersionRestage::inPlace : VersionRestage::toPreview);
    co_await std::move(switching);
}

void SermonCommands::defineSpokenWord(const QString& word, bool live)
{
    DictionarySearch& search = m_ref.read(dictionarySearchProvider);
    if (search.startLookup(word)) {
        // The look-up belongs to the dictionary, which outlives this controller: its answers
        // are recorded even after a sign-out, as the panel's would be.
        static const std::shared_ptr<const int> lookupOwner = std::make_shared<const int>(0);
        const QString query = search.state().query;
        for (const DictionarySource source : kDictionarySources)
            launch(search.fetchSource(source, query, lookupOwner),
                QStringLiteral("SermonCommands::define"));
    }
    m_ref.read(bottomTabsProvider).setActive(BottomTab::dictionary);
    const QStringList words = commandWordsIn(word);
    m_pendingDefine = PendingDefine {live, words.isEmpty() ? QString() : words.first().toLower()};
    // The word may already be loaded from an earlier look-up; no change of the search would
    // then ever come to complete it.
    completePendingDefine();
}

void SermonCommands::completePendingDefine()
{
    if (!m_pendingDefine || m_disposed)
        return;
    const DictionarySearchState& search = m_ref.read(dictionarySearchProvider).state();
    if (search.query != m_pendingDefine->word)
        return;
    for (const DictionarySource source : kDictionarySources) {
        const DictionaryLookupState result = search.resultFor(source);
        const auto* loaded = std::get_if<DictionaryLookupLoaded>(&result);
        if (!loaded)
            continue;
        const PendingDefine pending = *m_pendingDefine;
        m_pendingDefine.reset();
        VersesController& verses = m_ref.read(versesControllerProvider);
        verses.sendWordToPreview(loaded->entry);
        if (pending.live)
            verses.sendWordToLive(loaded->entry);
        return;
    }
}
