#include "features/transcription/providers/detection_pipeline.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/time/iso8601.h"
#include "features/bibles/data/local_bibles_repository.h"
#include "features/transcription/models/detection_record.h"
#include "features/transcription/models/transcript_payloads.h"
#include "features/transcription/providers/scripture_detection_enabled.h"
#include "features/transcription/providers/transcription_host.h"
#include "features/transcription/services/auto_live_rule.h"
#include "features/transcription/services/detect_metrics_buffer.h"
#include "features/transcription/services/transcript_save_buffer.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/ref.h"
#include "scripture/heard_reference.h"

#include <QDebug>
#include <QJsonArray>
#include <QPointer>
#include <QScopeGuard>
#include <algorithm>
#include <vector>

namespace {

QStringList detectedWordsIn(const QString& text)
{
    return heard_words::wordsOf(text);
}

// A number word after which a spoken number can still go on ("one" goes on as "one hundred").
bool numberMayGoOn(const QString& word)
{
    static const QStringList takesMore {QStringLiteral("one"), QStringLiteral("twenty"),
        QStringLiteral("thirty"), QStringLiteral("forty"), QStringLiteral("fifty"),
        QStringLiteral("sixty"), QStringLiteral("seventy"), QStringLiteral("eighty"),
        QStringLiteral("ninety"), QStringLiteral("hundred"), QStringLiteral("and")};
    return takesMore.contains(word, Qt::CaseInsensitive);
}

bool recordHasBook(const QJsonObject& record)
{
    const QJsonValue book = record.value(QLatin1String("book"));
    return !book.isUndefined() && !book.isNull();
}

} // namespace

DetectionPipeline::DetectionPipeline(Ref& ref, TranscriptionHost& host, QObject* parent)
    : QObject(parent)
    , m_ref(ref)
    , m_host(host)
    , m_clock(ref.read(clockProvider))
    , m_spokenDetector(m_clock)
{ }

// ---------------------------------------------------------------------------------------------
// The words heard

void DetectionPipeline::countWords(const QString& text, const QList<double>& confidences)
{
    const QStringList words = detectedWordsIn(text);
    m_totalWords += int(words.size());
    m_wordWindow.append(words);
    m_wordConfidences.append(heard_words::fitted(confidences, words.size()));
    if (m_wordWindow.size() > DetectionPipeline::kWordWindow) {
        m_wordWindow = m_wordWindow.mid(m_wordWindow.size() - DetectionPipeline::kWordWindow);
        m_wordConfidences
            = m_wordConfidences.mid(m_wordConfidences.size() - DetectionPipeline::kWordWindow);
    }
}

void DetectionPipeline::setPartialConfidences(const QList<double>& confidences)
{
    m_partialConfidences = confidences;
}

const QStringList& DetectionPipeline::interimWords(const QString& partial) const
{
    if (partial != m_interimText) {
        m_interimText = partial;
        m_interimWords = heard_words::wordsOf(partial, m_interimWords);
    }
    return m_interimWords;
}

void DetectionPipeline::noteInterim(const QString& partial, std::optional<double> heardUntilSecs)
{
    const QStringList& words = interimWords(partial);
    if (!words.isEmpty() && (m_lineInterims.isEmpty() || m_lineInterims.last().words != words))
        m_lineInterims.append({words, heardUntilSecs});
}

void DetectionPipeline::countPartial(const QString& partial)
{
    const QStringList words = detectedWordsIn(partial);
    m_lastLine = partial;
    m_lastLineWords
        = {words, heard_words::fitted(m_partialConfidences, words.size()), readingsOf(words, {})};
    m_lineInterims.clear();
    countWords(partial, m_partialConfidences);
    m_partialConfidences.clear();
    closeInterimReadings();
    if (!m_lastLineWords.others.isEmpty() && !words.isEmpty())
        m_otherReadings.append({m_totalWords - words.size(), words, m_lastLineWords.others});
}

heard_words::HeardWords DetectionPipeline::heardLine(const QString& line) const
{
    if (line == m_lastLine)
        return m_lastLineWords;
    return {detectedWordsIn(line), {}};
}

QList<heard_reference::OtherReading> DetectionPipeline::readingsOf(const QStringList& words,
    const QList<heard_words::OtherTranscript>& otherReadings,
    const QList<heard_words::WordTime>& wordTimes) const
{
    QList<heard_reference::OtherReading> readings;
    for (const heard_words::OtherTranscript& other : otherReadings) {
        const QStringList otherWords = detectedWordsIn(other.text);
        if (otherWords == words)
            continue;
        heard_reference::OtherReading reading {0, words.size() - 1, otherWords, other.likely};
        // Word for word, or not at all: a posterior given to another word would weigh it.
        if (other.posteriors.size() == otherWords.size())
            reading.posteriors = other.posteriors;
        readings.append(reading);
    }
    // An interim is read against its final where a reference or command is judged, by the words
    // that decide it: one that only heard the start of the final's words adds nothing.
    const bool timed = !wordTimes.isEmpty() && wordTimes.size() == words.size();
    for (const LineInterim& lineInterim : std::as_const(m_lineInterims)) {
        const QStringList& interim = lineInterim.words;
        const bool startOfFinal = interim.size() <= words.size()
            && std::equal(interim.cbegin(), interim.cend(), words.cbegin(),
                [](const QString& a, const QString& b) {
                    return a.compare(b, Qt::CaseInsensitive) == 0;
                });
        if (startOfFinal || words.isEmpty())
            continue;
        heard_reference::OtherReading reading {0, words.size() - 1, interim, 1.0, true};
        // Which of the final's words had ended, and begun, by the time the interim was heard.
        if (timed && lineInterim.heardUntilSecs) {
            const double until = *lineInterim.heardUntilSecs;
            reading.wordsEnded = std::count_if(wordTimes.cbegin(), wordTimes.cend(),
                [until](const heard_words::WordTime& time) { return time.end <= until; });
            reading.wordsBegun = std::count_if(wordTimes.cbegin(), wordTimes.cend(),
                [until](const heard_words::WordTime& time) { return time.start < until; });
        }
        if (!readings.contains(reading))
            readings.append(reading);
    }
    return readings;
}

void DetectionPipeline::keepFinal(const QString& text, const QList<double>& confidences,
    const QList<heard_words::OtherTranscript>& otherReadings,
    const QList<heard_words::WordTime>& wordTimes)
{
    m_finalWords = detectedWordsIn(text);
    m_finalConfidences = heard_words::fitted(confidences, m_finalWords.size());
    m_finalFirstWord = m_totalWords - m_finalWords.size();
    closeInterimReadings();
    // The final's words are the newest of the window (countWords took them in first).
    m_finalOthers = readingsOf(m_finalWords, otherReadings, wordTimes);
    m_lineInterims.clear();
    m_lastLine = text;
    m_lastLineWords = {m_finalWords, m_finalConfidences, m_finalOthers};
    const qint64 firstWord = m_totalWords - m_finalWords.size();
    if (!m_finalOthers.isEmpty() && !m_finalWords.isEmpty())
        m_otherReadings.append({firstWord, m_finalWords, m_finalOthers});
    // Readings of words that have left the window are of no use any more.
    const qint64 windowStart = m_totalWords - m_wordWindow.size();
    m_otherReadings.removeIf([windowStart](const FinalReadings& final) {
        return final.firstWord + final.words.size() <= windowStart;
    });
}

void DetectionPipeline::clearWords()
{
    // Everything a new session forgets, and the words' count and what was staged from them.
    m_lastDetectWordCount = 0;
    m_totalWords = 0;
    m_staged.clear();
    m_autoFireSuppression.clear();
    startSession();
}

void DetectionPipeline::startSession()
{
    // A reference is not read across a Stop ("john chapter three" at the end of one session,
    // "verse sixteen" at the start of the next), nor are the last session's words and their
    // doubts read as part of this one's first reference, nor a step taken from a place named
    // before. The words keep their count, so what was staged from the older ones stays known.
    m_lastDetectContext.clear();
    m_wordWindow.clear();
    m_wordConfidences.clear();
    m_partialConfidences.clear();
    m_finalWords.clear();
    m_finalConfidences.clear();
    m_finalFirstWord = m_totalWords;
    m_lastLine.clear();
    m_lastLineWords = {};
    m_finalOthers.clear();
    m_otherReadings.clear();
    m_lineInterims.clear();
    m_placeHeard.reset();
    forgetSpokenReferences();
}

void DetectionPipeline::hearPlace(const HeardPlace& place)
{
    if (m_placeHeard && place.lastWord < m_placeHeard->lastWord)
        return;
    m_placeHeard = place;
}

void DetectionPipeline::hearReference(
    const SpokenRefResult& found, const Said& said, const auto_live::Finding& heard)
{
    // A book only remembered from earlier words, and words still being said, name a place the
    // preacher may mean; only final words heard surely name one for certain.
    // An interim's words move when its final adds or drops some: its place stands at the start of
    // its line, which the final's reading of the same line then replaces.
    const bool sure = said.weighed && !found.inferred && auto_live::heardSurely(heard);
    hearPlace({found.book, found.chapter, found.verse, sure, sure,
        said.weighed ? said.last : said.lineStart});
}

void DetectionPipeline::hearPlacesOtherReadingsName(const SpokenReferenceDetector& before)
{
    const qint64 firstWord = m_finalFirstWord;
    for (const heard_reference::OtherReading& other : std::as_const(m_finalOthers)) {
        const qsizetype first = std::clamp<qsizetype>(other.first, 0, m_finalWords.size());
        const qsizetype last
            = std::clamp<qsizetype>(other.last, first - 1, m_finalWords.size() - 1);
        const QStringList reread
            = m_finalWords.mid(0, first) + other.words + m_finalWords.mid(last + 1);
        SpokenReferenceDetector probe = before; // the probe must not touch the real memory
        const std::optional<SpokenRefResult> named = probe.detect(reread);
        if (!named || named->inferred)
            continue;
        hearPlace({named->book, named->chapter, named->verse, false, false,
            firstWord + std::max<qsizetype>(last, 0)});
    }
}

void DetectionPipeline::forgetSpokenReferences()
{
    m_lastSpokenRef.reset();
    m_spokenDetector.reset();
}

heard_words::HeardWords DetectionPipeline::heardWords() const
{
    const QStringList& partial = interimWords(m_host.record().currentPartial);
    heard_words::HeardWords heard {m_wordWindow + partial,
        m_wordConfidences + heard_words::fitted(m_partialConfidences, partial.size())};
    const qint64 windowStart = m_totalWords - m_wordWindow.size();
    for (const FinalReadings& final : m_otherReadings) {
        // A final longer than the window: its readings are cut to the words the window holds.
        const qint64 first = final.firstWord - windowStart;
        const qsizetype cut = first < 0 ? qsizetype(-first) : 0;
        for (const heard_reference::OtherReading& reading : final.readings) {
            std::optional<heard_reference::OtherReading> other
                = heard_reference::readingFrom(final.words, reading, cut);
            if (!other)
                continue;
            other->first += first + cut;
            other->last += first + cut;
            heard.others.append(*other);
        }
    }
    return heard;
}

heard_words::HeardWords DetectionPipeline::lastWordsHeard(qsizetype count) const
{
    // An interim of that many words or more holds all of them: the window's words and the other
    // readings of its finals all lie before them.
    const QStringList& partial = interimWords(m_host.record().currentPartial);
    if (count > 0 && partial.size() >= count) {
        const qsizetype dropped = partial.size() - count;
        const QList<double> confidences = m_partialConfidences.size() == partial.size()
            ? m_partialConfidences.mid(dropped)
            : QList<double>(count, heard_words::lowest(m_partialConfidences));
        return {partial.mid(dropped), confidences};
    }
    return heard_words::lastWords(heardWords(), count);
}

int DetectionPipeline::currentWordCount() const
{
    return m_totalWords + int(interimWords(m_host.record().currentPartial).size());
}

bool DetectionPipeline::interimNeedsPass(const QString& partial) const
{
    return m_totalWords + int(interimWords(partial).size()) - m_lastDetectWordCount >= 3;
}

void DetectionPipeline::suppressAutoFire(const QString& referenceKey, int untilWordCount)
{
    m_autoFireSuppression.insert(referenceKey, untilWordCount);
}

QString DetectionPipeline::nowStamp() const
{
    return iso8601::toLocalText(QDateTime::fromMSecsSinceEpoch(m_clock.wallMs()));
}

void DetectionPipeline::runDetectionPass()
{
    launch(trySpokenDetection(), QStringLiteral("DetectionPipeline::trySpokenDetection"));
    launch(sendForDetection(), QStringLiteral("DetectionPipeline::sendForDetection"));
    m_host.detectionPassStarted();
}

// ---------------------------------------------------------------------------------------------
// The local path

QCoro::Task<void> DetectionPipeline::trySpokenDetection()
{
    if (!m_kjvVersionId || m_disposed)
        co_return;
    // Counted until the pass ends, however it ends; the pipeline may be gone by then.
    ++m_localPasses;
    const auto counted = qScopeGuard([self = QPointer(this)] {
        if (self)
            --self->m_localPasses;
    });
    const heard_words::HeardWords heard = lastWordsHeard(DetectionPipeline::kLocalWords);
    // A pass over a line just made final: an interim's guess staged from its words leaves the
    // preview when the final's words, all of them, read no reference.
    if (m_host.record().currentPartial.isEmpty()) {
        SpokenReferenceDetector probe = m_spokenDetector;
        if (!probe.detect(m_finalWords)) {
            withdrawUnreadGuesses(m_finalFirstWord, m_totalWords);
            // Another book named without its numbers ("now turn with me to romans") moves the
            // place there, its chapter not yet known: a verse number or step taken in the chapter
            // before would be taken in the wrong book.
            if (const std::optional<QString> book
                = SpokenReferenceDetector::lastBookNamed(m_finalWords);
                book && (!m_placeHeard || m_placeHeard->book != *book))
                hearPlace({*book, 0, std::nullopt, false, false, m_totalWords - 1});
            // The words read no reference, but the recogniser may have heard one in them.
            hearPlacesOtherReadingsName(m_spokenDetector);
        }
    }
    // A reference read from an interim is a guess (its words may still change) and waits in
    // preview until its final weighs the words. A preacher who does not pause ends that final
    // many words later, when the reference has left the recent words read below: the final's
    // words are searched for it instead, and a reference the final names as a whole, and the
    // recogniser is now surer of, fires again (in auto mode, to live). The recent words are then
    // read as ever, for a reference of their own.
    if (m_host.record().currentPartial.isEmpty() && m_lastSpokenRef && !m_lastSpokenRef->chapterOnly
        && (m_lastSpokenRef->heard < auto_live::kConfidentWords || !m_lastSpokenRef->weighed)) {
        const std::optional<heard_reference::NamedAgain> again
            = heard_reference::namedAgain(m_finalWords, m_finalConfidences, m_lastSpokenRef->book,
                m_lastSpokenRef->chapter, m_lastSpokenRef->verse, DetectionPipeline::kLocalWords);
        if (again && (again->heard > m_lastSpokenRef->heard || !m_lastSpokenRef->weighed)) {
            QPointer self(this);
            const auto_live::Finding finding = auto_live::heardAt(m_finalWords, m_finalConfidences,
                m_finalOthers, again->found, again->span, SpokenReferenceDetector());
            const Said said = saidIn(m_finalWords, int(m_finalFirstWord + m_finalWords.size()),
                m_totalWords, again->span);
            hearReference(again->found, said, finding);
            co_await fireSpokenDetection(again->found.book, again->found.chapter,
                m_lastSpokenRef->verse, again->found.verseEnd, again->found.sourceText, false, said,
                finding);
            if (!self || m_disposed)
                co_return;
        }
    }
    const SpokenReferenceDetector before = m_spokenDetector;
    const std::optional<SpokenRefResult> found = m_spokenDetector.detect(heard.words);
    if (!found)
        co_return;
    const bool chapterOnly = !found->verse.has_value();
    const int verse = found->verse.value_or(1);
    const Said said = saidIn(heard.words, currentWordCount(), m_totalWords,
        heard_reference::spanOf(heard.words, *found, before));
    // A reference the interim is still saying is not told yet: its next word may change it.
    if (said.goesOn)
        co_return;
    // How sure the recogniser was of the words the reference was read from, and whether it had
    // another reading of them; with the word before the words read, which may be a book's number
    // they left out ("first | john chapter four verse eleven ...").
    const heard_words::HeardWords context = lastWordsHeard(DetectionPipeline::kLocalWords + 1);
    // The same reference again is news only when its words are now surer, or final where they
    // were an interim's (an interim guess confirmed by the final).
    const bool heardBefore = m_lastSpokenRef && m_lastSpokenRef->book == found->book
        && m_lastSpokenRef->chapter == found->chapter && m_lastSpokenRef->verse == verse
        && (m_lastSpokenRef->weighed || !said.weighed);
    // Each interim of a long line finds the reference in its newest words again, and most often
    // no word of them is surer than when it was told: then which words made it, and how they
    // were heard, need not be worked out again. The words are no surer than the surest of them,
    // and an interim's words name no place surely, however they were heard.
    if (heardBefore && !said.weighed && context.confidences.size() == context.words.size()
        && heard_words::highest(context.confidences) <= m_lastSpokenRef->heard) {
        hearReference(*found, said, {});
        co_return;
    }
    const auto_live::Finding finding = auto_live::heardFinding(
        context.words, context.confidences, context.others, *found, before);
    hearReference(*found, said, finding);
    if (heardBefore && finding.wordsHeard <= m_lastSpokenRef->heard)
        co_return;
    // Words already staged from are not read again for the list either (after Clear detections
    // the recent words still hold the reference that was just cleared).
    if (said.weighed
        && stagedFrom(detection::referenceKey(found->book, found->chapter, verse), said)) {
        if (!chapterOnly)
            m_spokenDetector.reset();
        co_return;
    }
    // "John three" listed John 3:1; "John three sixteen" replaces it.
    if (m_lastSpokenRef && m_lastSpokenRef->chapterOnly && m_lastSpokenRef->book == found->book
        && m_lastSpokenRef->chapter == found->chapter && m_lastSpokenRef->verse != verse)
        removeDetection(m_lastSpokenRef->book, m_lastSpokenRef->chapter, m_lastSpokenRef->verse);
    co_await fireSpokenDetection(found->book, found->chapter, verse, found->verseEnd,
        found->sourceText, found->inferred, said, finding);
}

QCoro::Task<void> DetectionPipeline::fireSpokenDetection(QString book, int chapter, int verse,
    std::optional<int> lastVerse, QString sourceText, bool inferred, Said said,
    auto_live::Finding heard)
{
    const bool chapterOnly = !heard.verseNamed;
    QPointer self(this);
    const qint64 versionId = *m_kjvVersionId;
    std::optional<QString> text;
    try {
        const LocalBiblesRepository bibles {};
        text = co_await bibles.fetchVerse(book, chapter, versionId, verse);
    } catch (...) {
        if (self)
            qDebug().noquote() << "Local verse look-up failed:"
                               << describeException(std::current_exception());
        co_return;
    }
    if (!self || m_disposed)
        co_return;
    const Detection record = detection::localRecord({.book = book,
        .chapter = chapter,
        .verse = verse,
        .verseEnd = lastVerse,
        .sourceText = sourceText,
        .inferred = inferred,
        .verseText = text,
        .verseNamed = !chapterOnly});
    applyDetection(heard_words::weighed(record, heard.wordsHeard));
    maybeAutoFire(record, said, heard);
    m_lastSpokenRef = SpokenRef {book, chapter, chapterOnly, verse, heard.wordsHeard, said.weighed};
    // A precise reference ends the talk about that book: the next bare "verse five" must not
    // borrow it.
    if (!chapterOnly)
        m_spokenDetector.reset();
}

// ---------------------------------------------------------------------------------------------
// The service pass

QCoro::Task<void> DetectionPipeline::sendForDetection()
{
    QPointer self(this);
    if (m_disposed || !m_ref.read(scriptureDetectionEnabledProvider).state())
        co_return;
    // Nothing is asked while the last line is a command.
    if (m_host.obeyCommandOnLastLine())
        co_return;
    const int wordCount = currentWordCount();
    const int newest = std::clamp(wordCount - m_lastDetectWordCount, 3, 10);
    m_lastDetectWordCount = wordCount;
    if (m_inFlightDetections >= DetectionPipeline::kMaxInFlightDetections) {
        m_detectPending = true;
        co_return;
    }
    const QString context
        = detection::buildContext(m_wordWindow, m_host.record().currentPartial, newest);
    if (context.isEmpty() || context == m_lastDetectContext)
        co_return;
    m_lastDetectContext = context;
    // The words sent, with how sure the recogniser was of them, to weigh what comes back.
    const heard_words::HeardWords sent = lastWordsHeard(DetectionPipeline::kContextWords);
    const Said sentAt = saidIn(sent.words, wordCount, m_totalWords, std::nullopt, newest);
    ++m_inFlightDetections;
    const qint64 requestedAtMs = m_clock.wallMs();
    m_host.setRecord(
        m_host.record().copyWith({.detectCallCount = m_host.record().detectCallCount + 1,
            .lastDetectCallAt = QDateTime::fromMSecsSinceEpoch(requestedAtMs)}));
    const qint64 transcriptSeenAtMs = m_host.record().transcriptLineTimes.isEmpty()
        ? requestedAtMs
        : m_host.record().transcriptLineTimes.last().toMSecsSinceEpoch();

    const std::optional<QJsonObject> reply = co_await postDetectGeminiWithRetry(context);
    if (!self || m_disposed)
        co_return;
    std::exception_ptr applyFailure;
    if (reply) {
        try {
            applyDetectionsFromResponse(*reply, sentAt, sent);
        } catch (...) {
            applyFailure = std::current_exception();
        }
    }

    // Metrics and the saved transcript hear of every pass, answered or not.
    const qint64 respondedAtMs = m_clock.wallMs();
    QJsonArray matches;
    if (reply) {
        const QJsonValue list = reply->value(QLatin1String("detections"));
        for (const QJsonValue& item : list.toArray()) {
            if (item.isObject())
                matches.append(item);
        }
    }
    try {
        m_ref.read(detectMetricsBufferProvider)
            .record(requestedAtMs, respondedAtMs, matches, context, transcriptSeenAtMs);
        QList<TranscriptDetectionPayload> payloads;
        for (const QJsonValue& match : std::as_const(matches)) {
            if (auto payload = TranscriptDetectionPayload::fromDetection(match.toObject()))
                payloads.append(*payload);
        }
        m_ref.read(transcriptSaveBufferProvider).recordDetections(payloads);
    } catch (...) {
        if (!applyFailure)
            applyFailure = std::current_exception();
    }

    --m_inFlightDetections;
    if (m_detectPending) {
        m_detectPending = false;
        launch(sendForDetection(), QStringLiteral("DetectionPipeline::sendForDetection"));
    }
    if (applyFailure)
        std::rethrow_exception(applyFailure);
}

QCoro::Task<std::optional<QJsonObject>> DetectionPipeline::postDetectGeminiWithRetry(
    QString context)
{
    QPointer self(this);
    std::exception_ptr failure;
    QJsonObject body;
    body.insert(QStringLiteral("text"), context);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            const QJsonObject reply = co_await m_ref.read(apiClientProvider)
                                          .post(QStringLiteral("/api/v1/detect-gemini"), body,
                                              DetectionPipeline::kDetectTimeout);
            co_return reply;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || m_disposed)
            co_return std::nullopt;
        if (attempt == 1) {
            qDebug().noquote() << QString::fromUtf8(
                "Gemini detection attempt %1 failed (%2) — retrying")
                                      .arg(attempt)
                                      .arg(describeException(failure));
            co_await m_clock.delay(DetectionPipeline::kDetectRetryDelay);
            if (!self || m_disposed)
                co_return std::nullopt;
        }
    }
    reportTranscriptionError(m_ref, "det-001", failure, "/detect-gemini after 2 attempts");
    co_return std::nullopt;
}

void DetectionPipeline::applyDetectionsFromResponse(
    const QJsonObject& reply, Said sentAt, const heard_words::HeardWords& sent)
{
    QList<Detection> taken;
    const QJsonValue list = reply.value(QLatin1String("detections"));
    const QJsonValue single = reply.value(QLatin1String("detection"));
    if (list.isArray()) {
        for (const QJsonValue& item : list.toArray()) {
            if (item.isObject() && recordHasBook(item.toObject()))
                taken.append(Detection::fromJson(item.toObject()));
        }
    } else if (single.isObject() && recordHasBook(single.toObject())) {
        taken.append(Detection::fromJson(single.toObject()));
    }
    // Last first, so the reply's records stand on top in its own order.
    for (auto it = taken.crbegin(); it != taken.crend(); ++it)
        applyDetection(heard_words::weighed(*it, heard_words::serviceRecordHeard(*it, sent)));
    if (taken.isEmpty())
        return;
    // Only a reference the words sent read as may go live, as the local reader's would; a verse
    // the service found by quoted words (or by anything else) previews at most. The service reads
    // all the words it is sent, the older ones too: where its record stands in them tells
    // whether it is news.
    const Detection& first = taken.first();
    const Said said = saidIn(sent.words, sentAt.passWords, int(sentAt.lineStart),
        heard_words::serviceRecordSpan(first, sent), sentAt.newest);
    if (const std::optional<SpokenRefResult> spoken = heard_words::spokenReferenceOf(first, sent)) {
        const auto_live::Finding finding = auto_live::heardFinding(
            sent.words, sent.confidences, sent.others, *spoken, SpokenReferenceDetector());
        hearReference(*spoken, said, finding);
        maybeAutoFire(first, said, finding);
    } else
        maybeAutoFire(first, said,
            {.heardReference = false, .wordsHeard = heard_words::serviceRecordHeard(first, sent)});
}

void DetectionPipeline::applyDetection(const Detection& record)
{
    m_host.setRecord(m_host.record().copyWith(
        {.detections = detection::merged(m_host.record().detections, record, nowStamp())}));
}

void DetectionPipeline::removeDetection(const QString& book, int chapter, int verse)
{
    QList<Detection> next = detection::without(m_host.record().detections, book, chapter, verse);
    if (next.size() != m_host.record().detections.size())
        m_host.setRecord(m_host.record().copyWith({.detections = next}));
}

DetectionPipeline::Said DetectionPipeline::saidIn(const QStringList& words, int endWord,
    int finalEnd, std::optional<heard_reference::WordSpan> span, qsizetype newest)
{
    const qsizetype count = words.size();
    const qint64 base = qint64(endWord) - count;
    Said said;
    // A record that does not say which words it was read from answers for the words new to its
    // pass.
    const qsizetype latest = newest > 0 ? std::min(newest, count) : count;
    said.first = base + (span ? span->first : count - latest);
    said.last = base + (span ? span->last : std::max<qsizetype>(count - 1, 0));
    said.weighed = said.last < finalEnd;
    said.lineStart = finalEnd;
    said.passWords = endWord;
    said.newest = newest;
    // Only the newest words of an interim may still go on, and only where they end a number
    // that takes more ("twenty", "one hundred", "one hundred and"). The newest word of an
    // interim is the recogniser's least settled: one stray word after such a number ("verse
    // twenty a", "one hundred and thigh") is most often the rest of the number half heard.
    if (!said.weighed && span) {
        qsizetype after = span->last + 1;
        while (after < count && words[after].compare(u"and", Qt::CaseInsensitive) == 0)
            ++after;
        const bool numberTakesMore = numberMayGoOn(words[span->last]);
        said.goesOn = (after == count && (span->last + 1 < count || numberTakesMore))
            || (after + 1 == count && numberTakesMore);
    }
    // An interim's words shift when its final adds or drops some before them.
    if (!said.weighed)
        said.first = std::min<qint64>(said.first, finalEnd);
    return said;
}

void DetectionPipeline::closeInterimReadings()
{
    for (Staged& staged : m_staged) {
        if (staged.open) {
            staged.open = false;
            staged.said.last = std::max<qint64>(staged.said.first, m_totalWords - 1);
        }
    }
    // Words no pass reads any more (neither the window nor the newest final) need no memory.
    const qint64 oldest
        = std::min<qint64>(m_totalWords - m_wordWindow.size(), m_finalFirstWord) - kContextWords;
    m_staged.removeIf([oldest](const Staged& staged) { return staged.end() < oldest; });
}

void DetectionPipeline::withdrawUnreadGuesses(qint64 finalFirst, qint64 finalEnd)
{
    VersesController& verses = m_ref.read(versesControllerProvider);
    m_staged.removeIf([&](const Staged& staged) {
        if (staged.said.weighed || staged.open || !staged.previewGuess
            || staged.said.last < finalFirst || staged.said.first >= finalEnd)
            return false;
        // Only the guess itself leaves: not what the operator staged since, nor a guess the
        // operator put live.
        if (verses.previewVerse() == staged.previewGuess
            && verses.liveVerse() != staged.previewGuess)
            verses.clearPreview();
        return true;
    });
}

bool DetectionPipeline::stagedFrom(const QString& key, const Said& said) const
{
    return std::any_of(m_staged.cbegin(), m_staged.cend(), [&](const Staged& staged) {
        return staged.key == key && staged.said.weighed && said.first <= staged.end()
            && staged.said.first <= said.last;
    });
}

void DetectionPipeline::holdGuesses(const QString& key, const Said& said)
{
    // A later pass over the same words no longer has every hearing that held them (the final's
    // interims are gone by the next line, its other readings leave the words sent): only the verse
    // named again in new words is judged anew.
    for (Staged& staged : m_staged) {
        if (staged.key == key && !staged.said.weighed && said.first <= staged.end()
            && staged.said.first <= said.last)
            staged.held = true;
    }
}

bool DetectionPipeline::stagesOnce(const QString& key, const Said& said, bool live, bool verseNamed)
{
    Staged reading {key, said, false, live, verseNamed};
    if (!said.weighed) {
        // Read from an interim: it stands for its line, whose end is known once it is final.
        reading.open = said.lineStart >= m_totalWords;
        if (!reading.open)
            reading.said.last = std::max<qint64>(said.last, m_totalWords - 1);
    }
    const auto sameWords = [&reading](const Staged& staged) {
        return reading.said.first <= staged.end() && staged.said.first <= reading.end();
    };
    // Which of two readings of the same words stands: a final's over an interim's guess, a named
    // verse over a chapter named alone, and of two interims the one of more words.
    const auto outranks = [](const Staged& newer, const Staged& older) {
        if (newer.said.weighed != older.said.weighed)
            return newer.said.weighed;
        if (newer.verseNamed != older.verseNamed)
            return newer.verseNamed;
        return !newer.said.weighed && newer.said.passWords > older.said.passWords;
    };
    const VersesController& verses = m_ref.read(versesControllerProvider);
    const auto previewShows = [&verses, &key] {
        const std::optional<VerseRef>& preview = verses.previewVerse();
        return preview
            && detection::referenceKey(preview->book, preview->chapter, preview->verse) == key;
    };

    std::optional<qsizetype> confirmed;
    QList<VerseRef> outrankedGuesses;
    for (qsizetype i = 0; i < m_staged.size(); ++i) {
        const Staged& staged = m_staged[i];
        // Nothing goes back to words older than those of the newest staging: a late reply, or
        // one that read the older words of its context again.
        if (reading.end() < staged.said.first)
            return false;
        if (!sameWords(staged))
            continue;
        if (staged.key == key) {
            // Said once, fired once; what the operator took down stays down. Only an interim's
            // guess still waiting in preview goes live when its final confirms the words, and
            // only where no reading of that final held it.
            if (!(live && !staged.live && !staged.held && !staged.said.weighed && said.weighed
                    && previewShows()))
                return false;
            confirmed = i;
        } else if (!outranks(reading, staged)) {
            return false;
        } else if (staged.previewGuess && !staged.said.weighed) {
            outrankedGuesses.append(*staged.previewGuess);
        }
    }
    // An interim's guess at these words ("ephesians chapter two") leaves the preview for the
    // reading that outranks it, even where that one stages nothing because it is live already
    // (the verse said again). Only the guess itself leaves, as in withdrawUnreadGuesses.
    VersesController& stage = m_ref.read(versesControllerProvider);
    for (const VerseRef& guess : std::as_const(outrankedGuesses)) {
        if (stage.previewVerse() == guess && stage.liveVerse() != guess)
            stage.clearPreview();
    }
    if (confirmed)
        m_staged[*confirmed] = reading;
    else
        m_staged.append(reading);
    return true;
}

void DetectionPipeline::maybeAutoFire(const Detection& record, Said said, auto_live::Finding heard)
{
    heard.verified = record.verified.value_or(false);
    heard.detected = detection::confidenceOf(record);
    const auto_live::Staging staging = auto_live::staging(m_host.record().detectionMode, heard);
    if (staging == auto_live::Staging::none || said.goesOn)
        return;
    // Interim words may still change ("verse twenty" goes on "eight"): what they read waits in
    // preview for its final.
    const bool live = staging == auto_live::Staging::live && said.weighed;
    const std::optional<detection::Reference> reference = detection::referenceOf(record);
    if (!reference)
        return;
    const QString key = reference->key();
    if (said.weighed && !live)
        holdGuesses(key, said);
    if (const auto suppressed = m_autoFireSuppression.constFind(key);
        suppressed != m_autoFireSuppression.cend()) {
        if (currentWordCount() < *suppressed)
            return;
        m_autoFireSuppression.erase(suppressed);
    }
    if (!stagesOnce(key, said, live, heard.verseNamed))
        return;

    VersesController& verses = m_ref.read(versesControllerProvider);
    const std::optional<VerseRef>& target = live ? verses.liveVerse() : verses.previewVerse();
    if (target && target->book == reference->book && target->chapter == reference->chapter
        && target->verse == reference->verse)
        return;
    const VerseRef staged = *detection::verseRefOf(record);
    if (!said.weighed && !live) {
        for (auto it = m_staged.rbegin(); it != m_staged.rend(); ++it) {
            if (it->key == key && !it->said.weighed) {
                it->previewGuess = staged;
                break;
            }
        }
    }
    if (live)
        m_host.expectLive(staged.book, staged.chapter, staged.verse);
    launch(verses.stageDetectionRef(staged, live, true),
        QStringLiteral("DetectionPipeline::autoFire"));

    // The card glows while its mark lasts; only the newest mark of a verse is taken off.
    const QString stamp = nowStamp();
    QList<Detection> detections = m_host.record().detections;
    for (Detection& listed : detections) {
        if (detection::isReference(listed, reference->book, reference->chapter, reference->verse)) {
            listed.autoFiredAt = stamp;
            listed.extra.remove(QLatin1String("auto_fired_at"));
            m_host.setRecord(m_host.record().copyWith({.detections = detections}));
            break;
        }
    }
    const detection::Reference fired = *reference;
    m_clock.singleShot(DetectionPipeline::kAutoFireMark, this, [this, fired, stamp] {
        if (m_disposed)
            return;
        QList<Detection> detections = m_host.record().detections;
        for (Detection& listed : detections) {
            if (!detection::isReference(listed, fired.book, fired.chapter, fired.verse))
                continue;
            if (listed.autoFiredAt == stamp) {
                listed.autoFiredAt.reset();
                m_host.setRecord(m_host.record().copyWith({.detections = detections}));
            }
            return;
        }
    });
}
