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
#include "features/transcription/providers/transcription_controller.h"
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
#include <QRegularExpression>
#include <algorithm>

namespace {

QStringList detectedWordsIn(const QString& text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return text.split(whiteSpace, Qt::SkipEmptyParts);
}

bool recordHasBook(const QJsonObject& record)
{
    const QJsonValue book = record.value(QLatin1String("book"));
    return !book.isUndefined() && !book.isNull();
}

// The auto-live gate: whether a verified record is staged, and where. Staging follows the
// detector's own confidence; in auto mode the recogniser's doubt, or a chapter named alone, keeps
// a verse off the wall and waits in preview, as hybrid stages it.
// Absent: not staged; else true for live, false for preview.
std::optional<bool> autoFireTarget(
    AutoFireMode mode, double detected, double heard, bool chapterOnly)
{
    if (mode == AutoFireMode::manual)
        return std::nullopt;
    if (mode == AutoFireMode::autoLive) {
        const auto_live::Staging staging = auto_live::autoStaging({.verified = true,
            .detected = detected,
            .wordsHeard = heard,
            .verseNamed = !chapterOnly});
        if (staging == auto_live::Staging::none)
            return std::nullopt;
        return staging == auto_live::Staging::live;
    }
    if (detected < TranscriptionController::kHybridThreshold)
        return std::nullopt;
    return false;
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
    if (m_wordWindow.size() > TranscriptionController::kWordWindow) {
        m_wordWindow = m_wordWindow.mid(m_wordWindow.size() - TranscriptionController::kWordWindow);
        m_wordConfidences = m_wordConfidences.mid(
            m_wordConfidences.size() - TranscriptionController::kWordWindow);
    }
}

void DetectionPipeline::setPartialConfidences(const QList<double>& confidences)
{
    m_partialConfidences = confidences;
}

void DetectionPipeline::countPartial(const QString& partial)
{
    countWords(partial, m_partialConfidences);
    m_partialConfidences.clear();
}

void DetectionPipeline::keepFinal(const QString& text, const QList<double>& confidences)
{
    m_finalWords = detectedWordsIn(text);
    m_finalConfidences = heard_words::fitted(confidences, m_finalWords.size());
}

void DetectionPipeline::clearWords()
{
    m_lastDetectContext.clear();
    m_lastDetectWordCount = 0;
    m_totalWords = 0;
    m_lastAutoFireWordCount = -1;
    m_lastAutoFireWasLive = false;
    m_autoFireSuppression.clear();
    m_wordWindow.clear();
    m_wordConfidences.clear();
    m_partialConfidences.clear();
    m_finalWords.clear();
    m_finalConfidences.clear();
    forgetSpokenReferences();
}

void DetectionPipeline::forgetSpokenReferences()
{
    m_lastSpokenRef.reset();
    m_spokenDetector.reset();
}

heard_words::HeardWords DetectionPipeline::heardWords() const
{
    const QStringList partial = detectedWordsIn(m_host.record().currentPartial);
    return {m_wordWindow + partial,
        m_wordConfidences + heard_words::fitted(m_partialConfidences, partial.size())};
}

int DetectionPipeline::currentWordCount() const
{
    return m_totalWords + int(detectedWordsIn(m_host.record().currentPartial).size());
}

bool DetectionPipeline::interimNeedsPass(const QString& partial) const
{
    return m_totalWords + int(detectedWordsIn(partial).size()) - m_lastDetectWordCount >= 3;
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
    launch(trySpokenDetection(), QStringLiteral("TranscriptionController::trySpokenDetection"));
    launch(sendForDetection(), QStringLiteral("TranscriptionController::sendForDetection"));
    m_host.detectionPassStarted();
}

// ---------------------------------------------------------------------------------------------
// The local path

QCoro::Task<void> DetectionPipeline::trySpokenDetection()
{
    if (!m_kjvVersionId || m_disposed)
        co_return;
    heard_words::HeardWords heard = heardWords();
    if (heard.words.size() > TranscriptionController::kLocalWords) {
        heard.words = heard.words.mid(heard.words.size() - TranscriptionController::kLocalWords);
        heard.confidences = heard.confidences.mid(
            heard.confidences.size() - TranscriptionController::kLocalWords);
    }
    // A reference read from an interim has no weight yet (interims carry no word confidences)
    // and waits in preview until its final weighs the words. A preacher who does not pause
    // ends that final many words later, when the reference has left the recent words read
    // below: the final's words are searched for it instead, and a reference the recogniser is
    // now surer of fires again (in auto mode, to live). The recent words are then read as ever,
    // for a reference of their own.
    if (m_host.record().currentPartial.isEmpty() && m_lastSpokenRef && !m_lastSpokenRef->chapterOnly
        && m_lastSpokenRef->heard < auto_live::kConfidentWords) {
        const std::optional<heard_reference::NamedAgain> again = heard_reference::namedAgain(
            m_finalWords, m_finalConfidences, m_lastSpokenRef->book, m_lastSpokenRef->chapter,
            m_lastSpokenRef->verse, TranscriptionController::kLocalWords);
        if (again && again->heard > m_lastSpokenRef->heard) {
            QPointer self(this);
            const int wordCount = currentWordCount();
            co_await fireSpokenDetection(again->found.book, again->found.chapter,
                m_lastSpokenRef->verse, again->found.verseEnd, again->found.sourceText, false,
                false, wordCount, again->heard);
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
    // How sure the recogniser was of the words the reference was read from.
    const std::optional<heard_reference::WordSpan> span
        = heard_reference::spanOf(heard.words, *found, before);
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
    const int wordCount = currentWordCount();
    co_await fireSpokenDetection(found->book, found->chapter, verse, found->verseEnd,
        found->sourceText, found->inferred, chapterOnly, wordCount, wordsHeard);
}

QCoro::Task<void> DetectionPipeline::fireSpokenDetection(QString book, int chapter, int verse,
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
    if (!self || m_disposed)
        co_return;
    const Detection record = detection::localRecord({.book = book,
        .chapter = chapter,
        .verse = verse,
        .verseEnd = lastVerse,
        .sourceText = sourceText,
        .inferred = inferred,
        .verseText = text});
    applyDetection(heard_words::weighed(record, heard));
    maybeAutoFire(record, wordCount, heard, chapterOnly);
    m_lastSpokenRef = SpokenRef {book, chapter, chapterOnly, verse, heard};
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
    if (m_inFlightDetections >= TranscriptionController::kMaxInFlightDetections) {
        m_detectPending = true;
        co_return;
    }
    const QString context
        = detection::buildContext(m_wordWindow, m_host.record().currentPartial, newest);
    if (context.isEmpty() || context == m_lastDetectContext)
        co_return;
    m_lastDetectContext = context;
    // The words sent, with how sure the recogniser was of them, to weigh what comes back.
    heard_words::HeardWords sent = heardWords();
    if (sent.words.size() > TranscriptionController::kContextWords) {
        sent.words = sent.words.mid(sent.words.size() - TranscriptionController::kContextWords);
        sent.confidences = sent.confidences.mid(
            sent.confidences.size() - TranscriptionController::kContextWords);
    }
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
            applyDetectionsFromResponse(*reply, wordCount, sent);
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
        launch(sendForDetection(), QStringLiteral("TranscriptionController::sendForDetection"));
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
                                              TranscriptionController::kDetectTimeout);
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
            co_await m_clock.delay(TranscriptionController::kDetectRetryDelay);
            if (!self || m_disposed)
                co_return std::nullopt;
        }
    }
    reportTranscriptionError(m_ref, "det-001", failure, "/detect-gemini after 2 attempts");
    co_return std::nullopt;
}

void DetectionPipeline::applyDetectionsFromResponse(
    const QJsonObject& reply, int wordCount, const heard_words::HeardWords& sent)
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
    if (!taken.isEmpty())
        maybeAutoFire(
            taken.first(), wordCount, heard_words::serviceRecordHeard(taken.first(), sent));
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

void DetectionPipeline::maybeAutoFire(
    const Detection& record, int wordCount, double heard, bool chapterOnly)
{
    if (!record.verified.value_or(false))
        return;
    const std::optional<bool> goesLive = autoFireTarget(
        m_host.record().detectionMode, detection::confidenceOf(record), heard, chapterOnly);
    if (!goesLive)
        return;
    const bool live = *goesLive;
    const std::optional<detection::Reference> reference = detection::referenceOf(record);
    if (!reference)
        return;
    const QString key = reference->key();
    if (const auto suppressed = m_autoFireSuppression.constFind(key);
        suppressed != m_autoFireSuppression.cend()) {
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
    m_lastAutoFireWordCount = wordCount;
    m_lastAutoFireWasLive = live;

    VersesController& verses = m_ref.read(versesControllerProvider);
    const std::optional<VerseRef>& target
        = live ? verses.state().liveVerse : verses.state().previewVerse;
    if (target && target->book == reference->book && target->chapter == reference->chapter
        && target->verse == reference->verse)
        return;
    launch(verses.stageDetectionRef(*detection::verseRefOf(record), live, true),
        QStringLiteral("TranscriptionController::autoFire"));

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
    m_clock.singleShot(TranscriptionController::kAutoFireMark, this, [this, fired, stamp] {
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
