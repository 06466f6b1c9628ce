// The transcription controller's scripture detection, auto-fire and spoken commands.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/time/iso8601.h"
#include "features/bibles/data/local_bibles_repository.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/bibles/providers/selected_bible_version_notifier.h"
#include "features/presenter/providers/bottom_tabs_provider.h"
#include "features/presenter/providers/dictionary_search.h"
#include "features/transcription/models/detection_record.h"
#include "features/transcription/models/transcript_payloads.h"
#include "features/transcription/providers/scripture_detection_enabled.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/services/auto_live_rule.h"
#include "features/transcription/services/detect_metrics_buffer.h"
#include "features/transcription/services/heard_reference.h"
#include "features/transcription/services/sermon_command_classifier.h"
#include "features/transcription/services/transcript_save_buffer.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>

namespace {

QStringList wordsIn(const QString& text)
{
    // Built once and kept, since words are counted on each pass. Skipping empty parts means "
    // John  three " gives two words and blank text gives none, so stray spaces never inflate a
    // word count.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return text.split(whiteSpace, Qt::SkipEmptyParts);
}

bool hasBook(const QJsonObject& record)
{
    // A key that is absent and a key set to JSON null both mean no book; testing just one of them
    // would let the other kind through.
    const QJsonValue book = record.value(QLatin1String("book"));
    return !book.isUndefined() && !book.isNull();
}

} // namespace

int TranscriptionController::currentWordCount() const
{
    // Settled words plus the words of the interim text, counted afresh on each call: 120 settled
    // and an interim "turn to John" give 123. If an interim is revised to fewer words the count
    // falls, so callers must not assume it only grows.
    return m_totalWords + int(wordsIn(state().currentPartial).size());
}

QString TranscriptionController::nowStamp() const
{
    return iso8601::toLocalText(QDateTime::fromMSecsSinceEpoch(m_clock.wallMs()));
}

// Starts both paths side by side and waits for neither. The signal therefore says that a pass was
// asked for, not that it has found anything or ended.
void TranscriptionController::runDetectionPass()
{
    launch(trySpokenDetection(), QStringLiteral("TranscriptionController::trySpokenDetection"));
    launch(sendForDetection(), QStringLiteral("TranscriptionController::sendForDetection"));
    emit detectionRequested();
}

// ---------------------------------------------------------------------------------------------
// The local path

QCoro::Task<void> TranscriptionController::trySpokenDetection()
{
    // Verse text for this path comes from the local King James Bible, and fireSpokenDetection
    // dereferences its id unchecked. This test is what makes that valid.
    if (!m_kjvVersionId || m_disposed)
        co_return;
    heard_words::HeardWords heard = heardWords();
    // Words and confidences are parallel lists, so both are cut from the front in the same way. If
    // kLocalWords were 20, 50 heard words would keep indexes 30 to 49 in each; cutting just one
    // list would pair words with the wrong confidence.
    if (heard.words.size() > kLocalWords) {
        heard.words = heard.words.mid(heard.words.size() - kLocalWords);
        heard.confidences = heard.confidences.mid(heard.confidences.size() - kLocalWords);
    }
    // detect() works on the member and may change what it remembers, so the copy is taken first:
    // spanOf needs the detector as it stood before this pass to find which words the reference was
    // read from.
    const SpokenReferenceDetector before = m_spokenDetector;
    const std::optional<SpokenRefResult> found = m_spokenDetector.detect(heard.words);
    if (!found)
        co_return;
    const bool chapterOnly = !found->verse.has_value();
    const int verse = found->verse.value_or(1);
    // How sure the recogniser was of the words the reference was read from.
    const std::optional<heard_reference::WordSpan> span
        = heard_reference::spanOf(heard.words, *found, before);
    // Without a span there is no telling which words carried the reference, so the least certain
    // word of the whole stretch stands for it. Confidences 0.9, 0.5 and 0.8 then count as 0.5.
    const double wordsHeard = span ? heard_reference::spanConfidence(heard.confidences, *span)
                                   : heard_words::lowest(heard.confidences);
    // The same reference again is news only when its words are now surer (an interim guess
    // confirmed by the final).
    if (m_lastSpokenRef && m_lastSpokenRef->book == found->book
        && m_lastSpokenRef->chapter == found->chapter && m_lastSpokenRef->verse == verse
        && wordsHeard <= m_lastSpokenRef->heard)
        co_return;
    // "John three" listed John 3:1; "John three sixteen" replaces it.
    if (m_lastSpokenRef && m_lastSpokenRef->chapterOnly && m_lastSpokenRef->book == found->book
        && m_lastSpokenRef->chapter == found->chapter && m_lastSpokenRef->verse != verse)
        removeDetection(m_lastSpokenRef->book, m_lastSpokenRef->chapter, m_lastSpokenRef->verse);
    // Counted before the look-up suspends. maybeAutoFire uses this number as the age of the pass,
    // and words spoken during the look-up must not make it seem newer.
    const int wordCount = currentWordCount();
    co_await fireSpokenDetection(found->book, found->chapter, verse, found->verseEnd,
        found->sourceText, found->inferred, chapterOnly, wordCount, wordsHeard);
}

// Looks the verse up, lists it, offers it to auto-fire and then remembers it as the last spoken
// reference. m_kjvVersionId must be set on entry. A look-up that throws ends the pass before
// anything is remembered, so the same words can be tried again by a later pass.
QCoro::Task<void> TranscriptionController::fireSpokenDetection(QString book, int chapter, int verse,
    std::optional<int> lastVerse, QString sourceText, bool inferred, bool chapterOnly,
    int wordCount, double heard)
{
    QPointer self(this);
    const qint64 versionId = *m_kjvVersionId;
    std::optional<QString> text;
    try {
        text = co_await LocalBiblesRepository().fetchVerse(book, chapter, versionId, verse);
    } catch (...) {
        if (self)
            qDebug().noquote() << "Local verse look-up failed:"
                               << describeException(std::current_exception());
        co_return;
    }
    // The controller may have been destroyed or disposed during the look-up. The pointer is tested
    // first because m_disposed is itself a member and cannot be read once the object is gone.
    if (!self || m_disposed)
        co_return;
    const QJsonObject record = detection::localRecord({.book = book,
        .chapter = chapter,
        .verse = verse,
        .verseEnd = lastVerse,
        .sourceText = sourceText,
        .inferred = inferred,
        .verseText = text});
    // Listing comes before auto-fire because maybeAutoFire searches the listed detections for the
    // card to mark. It is handed the unweighed record with the hearing as a separate argument,
    // since its staging rule judges the two apart.
    applyDetection(heard_words::weighed(record, heard));
    maybeAutoFire(record, wordCount, heard, chapterOnly);
    // The hearing is stored so that trySpokenDetection can tell a repeat from better news. With
    // 0.6 stored, the same reference at 0.6 stops there, while one at 0.9 comes through again and
    // replaces the stored value.
    m_lastSpokenRef = SpokenRef {book, chapter, chapterOnly, verse, heard};
    // A precise reference ends the talk about that book: the next bare "verse five" must not
    // borrow it.
    if (!chapterOnly)
        m_spokenDetector.reset();
}

// ---------------------------------------------------------------------------------------------
// The service pass

QString TranscriptionController::buildDetectionContext(int newest) const
{
    return detection::buildContext(m_wordWindow, state().currentPartial, newest);
}

// Asks the service about the recent words and applies what it finds. The order matters: the
// switch, then a spoken command, then the limit on open requests, then a check for unchanged text.
// From the increment to the decrement of m_inFlightDetections, failures are held back so that the
// count stays true.
QCoro::Task<void> TranscriptionController::sendForDetection()
{
    QPointer self(this);
    if (m_disposed || !ref().read(scriptureDetectionEnabledProvider).state())
        co_return;
    // Nothing is asked while the last line is a command.
    if (tryCommandRegex())
        co_return;
    const int wordCount = currentWordCount();
    // The words added since the last pass, held between 3 and 10. Going from 37 to 42 words gives
    // 5, one new word still gives 3, and a burst of 25 gives 10. A count that has dropped gives a
    // negative difference and so 3 as well.
    const int newest = std::clamp(wordCount - m_lastDetectWordCount, 3, 10);
    m_lastDetectWordCount = wordCount;
    if (m_inFlightDetections >= kMaxInFlightDetections) {
        // A flag, not a queue: however many passes are turned away while the limit is reached,
        // they become one follow-up, which reads the transcript as it stands when it starts.
        m_detectPending = true;
        co_return;
    }
    const QString context = buildDetectionContext(newest);
    if (context.isEmpty() || context == m_lastDetectContext)
        co_return;
    // Remembered before the request goes out, so a pass that runs while this one waits does not
    // ask about identical text.
    m_lastDetectContext = context;
    // The words sent, with how sure the recogniser was of them, to weigh what comes back.
    heard_words::HeardWords sent = heardWords();
    // This copy is taken before the wait because the transcript moves on meanwhile; the reply must
    // be weighed against the words it was asked about. As in the local path, both lists are cut
    // alike to keep each word beside its confidence.
    if (sent.words.size() > kContextWords) {
        sent.words = sent.words.mid(sent.words.size() - kContextWords);
        sent.confidences = sent.confidences.mid(sent.confidences.size() - kContextWords);
    }
    ++m_inFlightDetections;
    const qint64 requestedAtMs = m_clock.wallMs();
    setState(state().copyWith({.detectCallCount = state().detectCallCount + 1,
        .lastDetectCallAt = QDateTime::fromMSecsSinceEpoch(requestedAtMs)}));
    // When no final line exists yet, as with interim text alone, the request time stands in, so
    // the metrics see no delay between transcript and request.
    const qint64 transcriptSeenAtMs = state().transcriptLineTimes.isEmpty()
        ? requestedAtMs
        : state().transcriptLineTimes.last().toMSecsSinceEpoch();

    const std::optional<QJsonObject> reply = co_await postDetectGeminiWithRetry(context);
    if (!self || m_disposed)
        co_return;
    // Kept rather than thrown on the spot: leaving here would skip the decrement below, and each
    // such failure would use up one of the allowed open requests for good.
    std::exception_ptr applyFailure;
    if (reply) {
        try {
            applyDetectionsFromResponse(*reply, wordCount, sent);
        } catch (...) {
            applyFailure = std::current_exception();
        }
    }

    // Metrics and the saved transcript hear of every pass, answered or not.
    const qint64 respondedAtMs = m_clock.wallMs();
    // Holds each object in "detections", with or without a book, so it can be longer than the list
    // of applied records. A missing key reads as an empty array and a missing reply leaves it
    // empty.
    QJsonArray matches;
    if (reply) {
        const QJsonValue list = reply->value(QLatin1String("detections"));
        for (const QJsonValue& item : list.toArray()) {
            if (item.isObject())
                matches.append(item);
        }
    }
    try {
        ref()
            .read(detectMetricsBufferProvider)
            .record(requestedAtMs, respondedAtMs, matches, context, transcriptSeenAtMs);
        QList<TranscriptDetectionPayload> payloads;
        for (const QJsonValue& match : std::as_const(matches)) {
            if (auto payload = TranscriptDetectionPayload::fromDetection(match.toObject()))
                payloads.append(*payload);
        }
        ref().read(transcriptSaveBufferProvider).recordDetections(payloads);
    } catch (...) {
        // The first failure wins; a later one from the buffers does not hide an error from
        // applying the reply.
        if (!applyFailure)
            applyFailure = std::current_exception();
    }

    --m_inFlightDetections;
    if (m_detectPending) {
        // Lowered before the launch because the new pass runs at once up to its first wait, and
        // may raise the flag again if the limit is still reached.
        m_detectPending = false;
        launch(sendForDetection(), QStringLiteral("TranscriptionController::sendForDetection"));
    }
    // Rethrown last, when the counter and the waiting pass are settled, so the error still reaches
    // whoever started this pass.
    if (applyFailure)
        std::rethrow_exception(applyFailure);
}

// Posts the text at most twice, with a pause between. An empty result means either that both
// attempts failed, which is reported, or that the controller went away, which is not. The caller
// tells these apart with its own disposal test.
QCoro::Task<std::optional<QJsonObject>> TranscriptionController::postDetectGeminiWithRetry(
    QString context)
{
    QPointer self(this);
    std::exception_ptr failure;
    QJsonObject body;
    body.insert(QStringLiteral("text"), context);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            const QJsonObject reply
                = co_await ref()
                      .read(apiClientProvider)
                      .post(QStringLiteral("/api/v1/detect-gemini"), body, kDetectTimeout);
            co_return reply;
        } catch (...) {
            // Stored for use after the handler, because C++ does not allow co_await inside a catch
            // block and the retry has to wait.
            failure = std::current_exception();
        }
        if (!self || m_disposed)
            co_return std::nullopt;
        if (attempt == 1) {
            qDebug().noquote() << QString::fromUtf8(
                "Gemini detection attempt %1 failed (%2) — retrying")
                                      .arg(attempt)
                                      .arg(describeException(failure));
            co_await m_clock.delay(kDetectRetryDelay);
            if (!self || m_disposed)
                co_return std::nullopt;
        }
    }
    report("det-001", failure, "/detect-gemini after 2 attempts");
    co_return std::nullopt;
}

void TranscriptionController::applyDetectionsFromResponse(
    const QJsonObject& reply, int wordCount, const heard_words::HeardWords& sent)
{
    // An array under "detections" takes precedence, even an empty one; the single "detection" is
    // looked at only when there is no such array. Entries that are not objects or lack a book are
    // dropped, so the first one taken is the first usable one and the one offered to auto-fire.
    QList<QJsonObject> taken;
    const QJsonValue list = reply.value(QLatin1String("detections"));
    const QJsonValue single = reply.value(QLatin1String("detection"));
    if (list.isArray()) {
        for (const QJsonValue& item : list.toArray()) {
            if (item.isObject() && hasBook(item.toObject()))
                taken.append(item.toObject());
        }
    } else if (single.isObject() && hasBook(single.toObject())) {
        taken.append(single.toObject());
    }
    // Last first, so the reply's records stand on top in its own order.
    for (auto it = taken.crbegin(); it != taken.crend(); ++it)
        applyDetection(heard_words::weighed(*it, heard_words::serviceRecordHeard(*it, sent)));
    if (!taken.isEmpty())
        maybeAutoFire(
            taken.first(), wordCount, heard_words::serviceRecordHeard(taken.first(), sent));
}

void TranscriptionController::applyDetection(const QJsonObject& record)
{
    setState(state().copyWith(
        {.detections = detection::merged(state().detections, record, nowStamp())}));
}

void TranscriptionController::removeDetection(const QString& book, int chapter, int verse)
{
    QList<QJsonObject> next = detection::without(state().detections, book, chapter, verse);
    // Nothing removed means no new state, so watchers are not notified for a verse that was not
    // listed.
    if (next.size() != state().detections.size())
        setState(state().copyWith({.detections = next}));
}

// Decides whether a detection is staged, and where. Detections refused before the word count is
// stored leave it untouched, so they do not block a later one from the same words. Both the local
// and the service path end here and share that count, so for one stretch of words the first to
// qualify usually settles it.
void TranscriptionController::maybeAutoFire(
    const QJsonObject& record, int wordCount, double heard, bool chapterOnly)
{
    const AutoFireMode mode = state().detectionMode;
    if (mode == AutoFireMode::manual)
        return;
    // Compared with a JSON true, so a missing key or the text "true" is refused as well.
    if (record.value(QLatin1String("verified")) != QJsonValue(true))
        return;
    // Staging follows the detector's own confidence; in auto mode the recogniser's doubt, or a
    // chapter named alone, keeps a verse off the wall and waits in preview, as hybrid stages it.
    const double detected = detection::confidenceOf(record);
    bool live = false;
    if (mode == AutoFireMode::autoLive) {
        // Verified is passed as true because the test above has already turned away the rest. In
        // hybrid mode this rule is not asked: the detector's confidence alone decides, a value
        // equal to the threshold passes, and the verse goes to preview.
        const auto_live::Staging staging = auto_live::autoStaging({.verified = true,
            .detected = detected,
            .wordsHeard = heard,
            .verseNamed = !chapterOnly});
        if (staging == auto_live::Staging::none)
            return;
        live = staging == auto_live::Staging::live;
    } else if (detected < kHybridThreshold) {
        return;
    }
    const std::optional<detection::Reference> reference = detection::referenceOf(record);
    if (!reference)
        return;
    const QString key = reference->key();
    if (const auto suppressed = m_autoFireSuppression.constFind(key);
        suppressed != m_autoFireSuppression.cend()) {
        // Measured against the words heard by now, not those of the pass. A verse left at word 200
        // is stored with 225: at 224 it is refused, at 225 its entry is dropped and it may fire
        // again.
        if (currentWordCount() < *suppressed)
            return;
        m_autoFireSuppression.erase(suppressed);
    }
    // A late reply never fires over a newer detection, and one word count fires once, unless
    // it was staged to preview from doubted words that now go live (the final confirmed the
    // interim guess).
    if (m_lastAutoFireWordCount > wordCount
        || (m_lastAutoFireWordCount == wordCount && (m_lastAutoFireWasLive || !live)))
        return;
    // With 40 stored from a preview, a reply from word 38 is too old and another preview at 40 is
    // a repeat, but a live staging at 40 goes through. Once that live one is stored, nothing more
    // fires at 40.
    m_lastAutoFireWordCount = wordCount;
    m_lastAutoFireWasLive = live;

    VersesController& verses = ref().read(versesControllerProvider);
    const std::optional<VerseRef>& target
        = live ? verses.state().liveVerse : verses.state().previewVerse;
    // The verse is already where it would be sent, so it is neither staged again nor marked. The
    // word count above stays spent all the same.
    if (target && target->book == reference->book && target->chapter == reference->chapter
        && target->verse == reference->verse)
        return;
    launch(verses.stageDetectionRef(*detection::verseRefOf(record), live, true),
        QStringLiteral("TranscriptionController::autoFire"));

    // The card glows while its mark lasts; only the newest mark of a verse is taken off.
    const QString stamp = nowStamp();
    // A working copy: the mark is set on it and the whole list is put back through setState, so
    // watchers hear of the change.
    QList<QJsonObject> detections = state().detections;
    for (QJsonObject& listed : detections) {
        if (detection::isReference(listed, reference->book, reference->chapter, reference->verse)) {
            listed.insert(QLatin1String("auto_fired_at"), stamp);
            setState(state().copyWith({.detections = detections}));
            break;
        }
    }
    const detection::Reference fired = *reference;
    // The verse and stamp are captured by value because the list may be cleared or reordered
    // before the timer ends. The stamp identifies the mark: if the verse fired again meanwhile it
    // carries a newer stamp, and this timer leaves it for the later one.
    m_clock.singleShot(kAutoFireMark, this, [this, fired, stamp] {
        if (m_disposed)
            return;
        QList<QJsonObject> detections = state().detections;
        for (QJsonObject& listed : detections) {
            if (!detection::isReference(listed, fired.book, fired.chapter, fired.verse))
                continue;
            if (listed.value(QLatin1String("auto_fired_at")) == QJsonValue(stamp)) {
                listed.remove(QLatin1String("auto_fired_at"));
                setState(state().copyWith({.detections = detections}));
            }
            return;
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Spoken commands

QList<BibleVersion> TranscriptionController::installedVersions() const
{
    QList<BibleVersion> versions;
    const SharedFuture<BibleVersionList> merged = ref().read(mergedBibleVersionsProvider);
    // Also what makes the pointer below valid. A future still pending would suspend the coroutine,
    // which would then write into the local list after this function had returned. Versions that
    // are not ready or failed to load count as none installed.
    if (!merged.isDone() || merged.hasError())
        return versions;
    // The list is already there, so this eager coroutine runs to its end before launch returns.
    const auto take
        = [](SharedFuture<BibleVersionList> future,
              QList<BibleVersion>* into) -> QCoro::Task<void> { *into = co_await future.result(); };
    launch(take(merged, &versions));
    return versions;
}

// Tells whether the last final line is a command, and obeys it the first time. Interim text is not
// considered, so a half-heard command does nothing. True keeps sendForDetection from asking the
// service about the line.
bool TranscriptionController::tryCommandRegex()
{
    const QStringList& lines = state().transcriptLines;
    if (lines.isEmpty())
        return false;
    const QString last = lines.last();
    const QString normalized = SermonCommandClassifier::normalize(last);
    if (normalized.isEmpty())
        return false;
    // The line was already obeyed. Later passes may still find it last, and must hold back
    // detection without carrying it out again.
    if (m_lastCommandLine == normalized)
        return true;
    const std::optional<SermonCommand> command
        = SermonCommandClassifier().classify(last, installedVersions());
    if (!command)
        return false;
    // The answer is true even if the command is dropped here, for instance in manual mode: a line
    // spoken as a command is not scripture to look for.
    dispatchCommand(*command);
    m_lastCommandLine = normalized;
    return true;
}

namespace {

// The identity used for the debounce. "goto:16" and "goto:17" differ, so a quick correction gets
// through, while two calls for the next verse share one key. Letter case is levelled so that the
// same word or translation always gives the same key.
QString commandKey(const SermonCommand& command)
{
    if (const auto* translation = std::get_if<TranslationCommand>(&command))
        return QStringLiteral("translation:") + translation->abbreviation.toUpper();
    if (const auto* define = std::get_if<DefineCommand>(&command))
        return QStringLiteral("define:") + define->word.toLower();
    if (const auto* go = std::get_if<GotoVerseCommand>(&command))
        return QStringLiteral("goto:") + QString::number(go->verse);
    if (std::holds_alternative<PreviousVerseCommand>(command))
        return QStringLiteral("previous");
    return QStringLiteral("next");
}

} // namespace

void TranscriptionController::dispatchCommand(const SermonCommand& command)
{
    if (state().detectionMode == AutoFireMode::manual)
        return;
    const bool live = state().detectionMode == AutoFireMode::autoLive;
    const QString key = commandKey(command);
    const qint64 nowMs = m_clock.wallMs();
    // A refused repeat does not renew the stored time, so the waiting period runs from the last
    // accepted command and steady repetition cannot extend it.
    if (const auto last = m_lastCommandAt.constFind(key);
        last != m_lastCommandAt.cend() && nowMs - *last < kCommandDebounceMs)
        return;
    m_lastCommandAt.insert(key, nowMs);

    VersesController& verses = ref().read(versesControllerProvider);
    // Copied rather than referenced, because the commands below change the verses state and the
    // suppression at the end needs the verse that was showing before the move.
    const std::optional<VerseRef> target
        = live ? verses.state().liveVerse : verses.state().previewVerse;
    bool moves = false;
    if (const auto* translation = std::get_if<TranslationCommand>(&command)) {
        const QString wanted = translation->abbreviation.toUpper();
        const QList<BibleVersion> versions = installedVersions();
        const bool installed = std::any_of(versions.cbegin(), versions.cend(),
            [&](const BibleVersion& version) { return version.abbreviation.toUpper() == wanted; });
        if (!installed) {
            qDebug().noquote() << QStringLiteral(
                "[command] translation \"%1\" not in versions list (no-op)")
                                      .arg(translation->abbreviation);
            return;
        }
        launch(swapVersionAndRestageLive(wanted, live),
            QStringLiteral("TranscriptionController::swapVersionAndRestageLive"));
    } else if (const auto* define = std::get_if<DefineCommand>(&command)) {
        defineSpokenWord(define->word, live);
    } else if (const auto* go = std::get_if<GotoVerseCommand>(&command)) {
        if (go->verse > 0)
            gotoVerse(go->verse, live);
        moves = true;
    } else {
        // The four other kinds are handled above or here as a step back, so what remains is the
        // next verse.
        const int step = std::holds_alternative<PreviousVerseCommand>(command) ? -1 : 1;
        launch(verses.moveAdjacent(step, live),
            QStringLiteral("TranscriptionController::moveAdjacent"));
        moves = true;
    }
    // The verse the preacher moved away from is still in the recent words: keep auto-fire from
    // bringing it straight back.
    if (moves && target)
        m_autoFireSuppression.insert(
            detection::referenceKey(target->book, target->chapter, target->verse),
            currentWordCount() + kCommandSuppressionWords);
}

void TranscriptionController::gotoVerse(int verse, bool live)
{
    VersesController& verses = ref().read(versesControllerProvider);
    const QList<VerseEntry>& loaded = verses.state().verses;
    // Relies on the loaded verses being in ascending order. With 1 to 31 loaded, a call for verse
    // 40 changes nothing, and so does any call before a chapter is loaded.
    if (loaded.isEmpty() || verse < loaded.first().verse || verse > loaded.last().verse)
        return;
    verses.scrollToVerse(verse);
    verses.sendToPreview(verse);
    if (live)
        verses.sendToLive(verse);
}

// Switches the translation and puts the same passage back up in the new text. The abbreviation is
// taken by value because the caller launches this and returns, while the coroutine may still be
// waiting.
QCoro::Task<void> TranscriptionController::swapVersionAndRestageLive(
    QString abbreviation, bool live)
{
    QPointer self(this);
    QPointer<VersesController> verses(&ref().read(versesControllerProvider));
    // A full copy taken before the switch, since changing the version may alter what is loaded or
    // shown. The live verse is preferred over the preview, then the selected verse; with none of
    // them, the translation still changes but nothing is staged.
    const VersesState before = verses->state();
    const std::optional<VerseRef> reference
        = before.liveVerse ? before.liveVerse : before.previewVerse;
    const std::optional<int> verse
        = reference ? std::optional(reference->verse) : before.selectedVerse;
    const std::optional<int> lastVerse = reference ? reference->verseEnd : std::nullopt;

    co_await ref().read(selectedBibleVersionProvider).set(abbreviation);
    // Tested after each wait: this controller and the verses controller are separate objects, and
    // either may be gone by then.
    if (!self || m_disposed || !verses)
        co_return;
    // The text must be in the new translation before it is staged. A loaded chapter is read again;
    // if none is loaded, the chapter of the shown verse is fetched instead.
    if (before.loadedBook && before.loadedChapter)
        co_await verses->reloadForSelectedVersion();
    else if (reference)
        co_await verses->loadChapter(reference->book, reference->chapter);
    if (!self || m_disposed || !verses || !verse)
        co_return;
    // Verses 16 to 18 go back as a range. An end that is missing or no greater than the start is
    // staged as a single verse.
    if (lastVerse && *lastVerse > *verse) {
        verses->sendRangeToPreview(*verse, *lastVerse);
        if (live)
            verses->sendRangeToLive(*verse, *lastVerse);
    } else {
        verses->sendToPreview(*verse);
        if (live)
            verses->sendToLive(*verse);
    }
}

void TranscriptionController::defineSpokenWord(const QString& word, bool live)
{
    DictionarySearch& search = ref().read(dictionarySearchProvider);
    if (search.startLookup(word)) {
        // The look-up belongs to the dictionary, which outlives this controller: its answers
        // are recorded even after a sign-out, as the panel's would be.
        static const std::shared_ptr<const int> lookupOwner = std::make_shared<const int>(0);
        // Copied so that all sources are asked for the same query, even if the search state
        // changes while the requests are being started.
        const QString query = search.state().query;
        for (const DictionarySource source : kDictionarySources)
            launch(search.fetchSource(source, query, lookupOwner),
                QStringLiteral("TranscriptionController::define"));
    }
    ref().read(bottomTabsProvider).setActive(BottomTab::dictionary);
    const QStringList words = wordsIn(word);
    // Overwrites a word still waiting, so just the latest one is staged. The live choice is fixed
    // now, and changing the mode before the answer comes does not redirect it. "Grace abounds"
    // waits as "grace".
    m_pendingDefine = PendingDefine {live, words.isEmpty() ? QString() : words.first().toLower()};
    // The word may already be loaded from an earlier look-up; no change of the search would
    // then ever come to complete it.
    completePendingDefine();
}

void TranscriptionController::completePendingDefine()
{
    if (!m_pendingDefine || m_disposed)
        return;
    const DictionarySearchState& search = ref().read(dictionarySearchProvider).state();
    // The search is on another word. The pending one is kept, not dropped, in case its query comes
    // up later.
    if (search.query != m_pendingDefine->word)
        return;
    // Sources are tried in their listed order and the first with a loaded entry wins. If none has
    // loaded, the word stays pending for the next call.
    for (const DictionarySource source : kDictionarySources) {
        const DictionaryLookupState result = search.resultFor(source);
        const auto* loaded = std::get_if<DictionaryLookupLoaded>(&result);
        if (!loaded)
            continue;
        const PendingDefine pending = *m_pendingDefine;
        // Cleared before anything is sent, so a call arriving during the sending, or a slower
        // source answering later, does not stage the word twice.
        m_pendingDefine.reset();
        VersesController& verses = ref().read(versesControllerProvider);
        verses.sendWordToPreview(loaded->entry);
        if (pending.live)
            verses.sendWordToLive(loaded->entry);
        return;
    }
}
