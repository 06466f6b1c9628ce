/*
 * Turns what the speech stream hears into the transcription state and drives commands and
 * detection from it. The work is split among a stream, a detection pipeline, spoken commands and a
 * session, each given this controller as its host. A result enters at transcriptArrived(), goes
 * out to the transcript sink, and then becomes the current partial or, when final, a line that is
 * counted, recorded for saving, tried as a command and followed by a detection pass. A verse shown
 * live on the stage feeds back as the place last heard.
 */
#include "features/transcription/providers/transcription_controller.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/app_lifecycle.h"
#include "features/auth/providers/auth_providers.h"
#include "features/dictionary/providers/dictionary_search.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "features/stage/providers/stage_controller.h"
#include "features/transcription/models/mic_selector_state.h"
#include "features/transcription/providers/detection_pipeline.h"
#include "features/transcription/providers/mic_selector.h"
#include "features/transcription/providers/sermon_commands.h"
#include "features/transcription/providers/speech_stream.h"
#include "features/transcription/providers/transcript_stream.h"
#include "features/transcription/providers/transcription_session.h"
#include "features/transcription/services/transcript_save_buffer.h"
#include "platform/state/ref.h"

#include <QScopeGuard>

void reportTranscriptionError(
    Ref& ref, const char* code, std::exception_ptr error, const char* context)
{
    ref.read(errorReportingProvider)
        .report(QLatin1String(code), error, QString::fromUtf8(context), QString());
}

void reportTranscriptionError(Ref& ref, const char* code, const QString& error, const char* context)
{
    // The text is made into an error first, so that both overloads report by the same path.
    reportTranscriptionError(ref, code, describedError(error), context);
}

// Members are built in the order the class declares them, not the order written here. The session
// is handed references to the stream and the detection pipeline, so both must be declared ahead of
// it.
TranscriptionController::TranscriptionController(Ref& ref)
    : Notifier(ref,
        [&ref] {
            // Read once, for the first state only; later changes of the user come through
            // followSignedInUser(). With nobody signed in, both preferences are read from an
            // absent document.
            const auto& user = ref.read(authNotifierProvider).state().user;
            const std::optional<QJsonObject> document
                = user ? user->displaySettings : std::optional<QJsonObject>();
            return TranscriptionState {.detectionMode = DetectionPreference::read(document),
                .saveTranscript = SaveTranscriptPreference::read(document)};
        }())
    , m_stream(std::make_unique<SpeechStream>(ref, asHost()))
    , m_detection(std::make_unique<DetectionPipeline>(ref, asHost()))
    , m_commands(std::make_unique<SermonCommands>(ref, asHost()))
    , m_session(std::make_unique<TranscriptionSession>(ref, asHost(), *m_stream, *m_detection))
    , m_clock(ref.read(clockProvider))
{
    // 1. The lifecycle: hidden sends what the uploads hold, shown replaces a stale socket.
    AppLifecycle& lifecycle = ref.read(appLifecycleProvider);
    m_lifecycleHidden
        = connect(&lifecycle, &AppLifecycle::hidden, this, [this] { m_session->onAppHidden(); });
    m_lifecycleShown = connect(&lifecycle, &AppLifecycle::shown, this, [this] {
        launch(m_session->onAppVisible(), QStringLiteral("TranscriptionController::onAppVisible"));
    });

    // 2. Disposal.
    ref.onDispose([this] { dispose(); });

    // 3. A change of microphone while listening swaps the recorder's input.
    ref.listen(micSelectorProvider,
        [this](const MicSelectorState& previous, const MicSelectorState& next) {
            // With no session running there is no recorder input to swap.
            if (!state().isListening)
                return;
            // Only the choice of microphone is compared, so other changes in the selector's state
            // do not disturb a running recorder.
            if (SpeechStream::micChoice(previous) != SpeechStream::micChoice(next))
                launch(m_stream->swapMicDevice(),
                    QStringLiteral("TranscriptionController::swapMicDevice"));
        });

    // 4. A spoken define waits for the first dictionary source that loads.
    ref.listen(dictionarySearchProvider,
        [this](const DictionarySearchState&) { m_commands->completePendingDefine(); });

    // 5. The signed-in user's two preference members.
    ref.listen(authNotifierProvider, [this](const AuthState& auth) { followSignedInUser(auth); });

    // A verse the operator puts live (Enter, a click) is where the preacher is, as surely as if
    // it were heard: a spoken step goes on from there, not from the verse last heard.
    ref.listen(stageControllerProvider,
        [this](const StageState& stage) { liveVerseShown(stage.live.verse); });

    // 6. The start-up work, right after the build.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The call is queued, so the controller may have been disposed, though not yet
            // destroyed, by the time it runs.
            if (!m_disposed)
                launch(m_session->startUpWork(),
                    QStringLiteral("TranscriptionController::startUpWork"));
        },
        Qt::QueuedConnection);
}

TranscriptionController::~TranscriptionController() = default;

// Takes over the preferences that differ from the state and leaves the rest. It sets the state
// directly and not through setAutoFireMode() or setSaveTranscript(), so preferences that were just
// read from the user are not scheduled to be written back. Signing out changes nothing here: the
// last values stay.
void TranscriptionController::followSignedInUser(const AuthState& auth)
{
    if (!auth.user)
        return;
    const AutoFireMode mode = DetectionPreference::read(auth.user->displaySettings);
    const bool save = SaveTranscriptPreference::read(auth.user->displaySettings);
    TranscriptionState::Changes changes;
    if (mode != state().detectionMode)
        changes.detectionMode = mode;
    if (save != state().saveTranscript)
        changes.saveTranscript = save;
    if (changes.detectionMode || changes.saveTranscript)
        setState(state().copyWith(changes));
}

// The flag goes up first, so that start-up work still queued does not begin. The lifecycle signals
// are cut before the parts are disposed, as their handlers call into the session.
void TranscriptionController::dispose()
{
    m_disposed = true;
    disconnect(m_lifecycleHidden);
    disconnect(m_lifecycleShown);
    m_stream->dispose();
    m_detection->dispose();
    m_commands->dispose();
    m_session->dispose();
}

// ---------------------------------------------------------------------------------------------
// What the parts hold

int TranscriptionController::totalWords() const
{
    return m_detection->totalWords();
}

const QStringList& TranscriptionController::wordWindow() const
{
    return m_detection->wordWindow();
}

const QString& TranscriptionController::model() const
{
    return m_stream->model();
}

bool TranscriptionController::hasOpenSocket() const
{
    return m_stream->hasOpenSocket();
}

int TranscriptionController::inFlightDetections() const
{
    return m_detection->inFlightDetections();
}

int TranscriptionController::localDetectionsInFlight() const
{
    return m_detection->localPassesInFlight();
}

std::optional<qint64> TranscriptionController::kjvVersionId() const
{
    return m_detection->kjvVersionId();
}

bool TranscriptionController::detectPending() const
{
    return m_detection->detectPending();
}

// ---------------------------------------------------------------------------------------------
// Start, stop, takeover

QCoro::Task<void> TranscriptionController::start(bool forceTakeover)
{
    return m_session->start(forceTakeover);
}

QCoro::Task<void> TranscriptionController::stop(QString reason)
{
    return m_session->stop(std::move(reason));
}

QCoro::Task<void> TranscriptionController::handleKickedFromElsewhere()
{
    return m_session->handleKickedFromElsewhere();
}

QCoro::Task<void> TranscriptionController::stopSession(QString reason)
{
    return m_session->stop(std::move(reason));
}

void TranscriptionController::sessionStopped(const QString& reason)
{
    emit stopped(reason);
}

void TranscriptionController::silenceCheckDue()
{
    m_session->checkSilence();
}

// ---------------------------------------------------------------------------------------------
// Setters and follow mode

void TranscriptionController::cycleAutoFireMode()
{
    // The round is manual, hybrid, autoLive and back to manual. Each step goes through
    // setAutoFireMode(), so it is scheduled for writing like a mode picked directly.
    switch (state().detectionMode) {
    case AutoFireMode::manual:
        setAutoFireMode(AutoFireMode::hybrid);
        return;
    case AutoFireMode::hybrid:
        setAutoFireMode(AutoFireMode::autoLive);
        return;
    case AutoFireMode::autoLive:
        setAutoFireMode(AutoFireMode::manual);
        return;
    }
}

void TranscriptionController::setAutoFireMode(AutoFireMode mode)
{
    // The mode already set returns here, without a state change or a write of the settings.
    if (mode == state().detectionMode)
        return;
    setState(state().copyWith({.detectionMode = mode}));
    ref().read(displaySettingsWriterProvider).schedule();
}

void TranscriptionController::setThreshold(double threshold)
{
    setState(state().copyWith({.threshold = threshold}));
}

void TranscriptionController::setShowSourceText(bool show)
{
    setState(state().copyWith({.showSourceText = show}));
}

void TranscriptionController::dismissIdleWarning()
{
    // Dismissing counts as words heard now: the silence is measured afresh, or the next check
    // could raise the warning again at once.
    m_stream->markHeard();
    setIdleWarning(false);
}

void TranscriptionController::setIdleWarning(bool idle)
{
    setState(state().copyWith({.idleWarning = idle}));
}

void TranscriptionController::clearTranscript()
{
    m_detection->clearWords();
    // Without this, a final sent again after the clearing would be taken for the one before and
    // never reach the emptied transcript.
    m_lastFinal.reset();
    setState(state().copyWith({.transcriptLines = QStringList(),
        .transcriptLineTimes = QList<QDateTime>(),
        .currentPartial = QString()}));
}

void TranscriptionController::clearDetections()
{
    m_detection->forgetSpokenReferences();
    setState(state().copyWith({.detections = QList<Detection>()}));
}

void TranscriptionController::setSaveTranscript(bool save)
{
    // An unchanged value must not switch the save buffer again or schedule a write.
    if (save == state().saveTranscript)
        return;
    setState(state().copyWith({.saveTranscript = save}));
    TranscriptSaveBuffer& buffer = ref().read(transcriptSaveBufferProvider);
    if (save)
        buffer.enable();
    else
        buffer.disable();
    ref().read(displaySettingsWriterProvider).schedule();
}

void TranscriptionController::receiveRemoteDetection(const QJsonObject& detection)
{
    // The flag stands for the whole state change below and is lowered on every way out, an
    // exception included.
    m_applyingRemote = true;
    const auto lower = qScopeGuard([this] { m_applyingRemote = false; });
    QList<Detection> detections = state().detections;
    // Detections are kept newest first, unlike transcript lines, which are appended.
    detections.prepend(Detection::fromJson(detection));
    setState(state().copyWith({.detections = detections}));
}

void TranscriptionController::receiveRemoteTranscriptLine(const QString& text)
{
    m_applyingRemote = true;
    const auto lower = qScopeGuard([this] { m_applyingRemote = false; });
    // A remote line is counted and shown, but it is not added to the sink or recorded in the save
    // buffer, and no command or detection pass is started for it here.
    m_detection->countWords(text);
    QStringList lines = state().transcriptLines;
    QList<QDateTime> times = state().transcriptLineTimes;
    lines.append(text);
    times.append(QDateTime::fromMSecsSinceEpoch(m_clock.wallMs()));
    // Lines and times are parallel lists, matched by index, so they are always extended and set
    // together.
    setState(state().copyWith({.transcriptLines = lines, .transcriptLineTimes = times}));
}

// ---------------------------------------------------------------------------------------------
// The transcript

void TranscriptionController::transcriptArrived(const TranscriptUpdate& update)
{
    const QString& text = update.text;
    // An empty result stops here, before it can clear the partial shown or count as something
    // heard.
    if (text.isEmpty())
        return;
    // Interims and finals both go out, so a listener gets the same words several times as a line
    // grows. Delivery is queued, so no listener runs inside this call.
    ref().read(transcriptSinkProvider).add(TranscriptChunk {text});

    if (!update.isFinal) {
        // The stretch is kept for closeInterim(), which may have to record this partial without a
        // final. A missing end falls back to the start: a start of 12.5 with no end gives 12.5 to
        // 12.5.
        m_interimStartSecs = update.startSecs.value_or(0);
        m_interimEndSecs = update.endSecs.value_or(m_interimStartSecs);
        m_detection->setPartialConfidences(update.confidences);
        m_detection->noteInterim(text, update.endSecs);
        setState(state().copyWith({.currentPartial = text}));
        // Interims come often and repeat their words, so a pass runs only when the pipeline asks
        // for one; a new final runs one every time.
        if (m_detection->interimNeedsPass(text))
            m_detection->runDetectionPass();
        return;
    }

    // Only a final restarts the silence clock and takes the idle warning down; interims returned
    // above.
    m_stream->markHeard();
    if (state().idleWarning)
        setState(state().copyWith({.idleWarning = false}));
    // These confidences belonged to the partial that this final replaces.
    m_detection->setPartialConfidences({});
    // Words said again ("amen", "amen"), or said before within a longer line, are new words all
    // the same: only the very result already taken, the same text over the same audio, is dropped.
    // A result that says nothing of where it lies (no stretch, or an empty one) is never taken
    // for the one before.
    const bool sameResult = m_lastFinal && m_lastFinal->text == text && update.startSecs
        && update.endSecs && *update.endSecs > *update.startSecs
        && m_lastFinal->startSecs == update.startSecs && m_lastFinal->endSecs == update.endSecs;
    // The interims heard since may be the next line's already: they stay, to be read with its
    // final.
    if (sameResult) {
        // The repeat ends the partial but adds no line, count or record. "amen" at 3.0 to 3.4 sent
        // twice gives one line; "amen" at 3.0 to 3.4 and again at 4.1 to 4.5 gives two.
        setState(state().copyWith({.currentPartial = QString()}));
        return;
    }
    m_lastFinal = HeardFinal {text, update.startSecs, update.endSecs};
    m_detection->countWords(text, update.confidences);
    m_detection->keepFinal(text, update.confidences, update.otherReadings, update.wordTimes);
    QStringList lines = state().transcriptLines;
    QList<QDateTime> times = state().transcriptLineTimes;
    lines.append(text);
    times.append(QDateTime::fromMSecsSinceEpoch(m_clock.wallMs()));
    // The line must be in the state before the command and the pass below, because
    // newestLineHeard() takes the last line from there.
    setState(state().copyWith(
        {.transcriptLines = lines, .transcriptLineTimes = times, .currentPartial = QString()}));
    // Missing times fall back in steps: a start of 7.2 alone is recorded as 7.2 to 7.2, and no
    // times at all as 0 to 0.
    ref()
        .read(transcriptSaveBufferProvider)
        .recordChunk(text, update.startSecs.value_or(0),
            update.endSecs.value_or(update.startSecs.value_or(0)));
    // Commands come before the pass, so that a suppression set through commandMovedAwayFrom() is
    // already in place when detection runs.
    m_commands->tryCommandRegex();
    m_detection->runDetectionPass();
}

// Makes a line of the partial still showing, for when no final will replace it. It is counted with
// countPartial() and recorded over the stretch of the last interim. Nothing goes to the sink,
// which had these words when they arrived as an interim. With no partial showing it does nothing,
// so it may be called twice.
void TranscriptionController::closeInterim()
{
    const QString partial = state().currentPartial;
    if (partial.isEmpty())
        return;
    m_detection->countPartial(partial);
    QStringList lines = state().transcriptLines;
    QList<QDateTime> times = state().transcriptLineTimes;
    lines.append(partial);
    times.append(QDateTime::fromMSecsSinceEpoch(m_clock.wallMs()));
    setState(state().copyWith(
        {.transcriptLines = lines, .transcriptLineTimes = times, .currentPartial = QString()}));
    ref()
        .read(transcriptSaveBufferProvider)
        .recordChunk(partial, m_interimStartSecs, m_interimEndSecs);
}

void TranscriptionController::streamOpened()
{
    // A line spoken again in the next session, the same clip played twice, comes back with the
    // same words at the same times: it is a new line all the same.
    m_lastFinal.reset();
    // A partial left from before is kept as a line now; the first result of the new connection
    // would overwrite it.
    closeInterim();
}

void TranscriptionController::detectionPassStarted()
{
    emit detectionRequested();
}

bool TranscriptionController::obeyCommandOnLastLine()
{
    return m_commands->tryCommandRegex();
}

heard_words::HeardWords TranscriptionController::newestLineHeard() const
{
    const QStringList& lines = state().transcriptLines;
    // last() may not be called on an empty list, so a transcript without lines gives an empty
    // reading.
    return lines.isEmpty() ? heard_words::HeardWords {} : m_detection->heardLine(lines.last());
}

heard_words::HeardWords TranscriptionController::heardLine(const QString& line) const
{
    return m_detection->heardLine(line);
}

// The suppression is bounded by words heard, not by time: at a count of 120 it is given the bound
// 120 plus kCommandSuppressionWords.
void TranscriptionController::commandMovedAwayFrom(const QString& referenceKey)
{
    m_detection->suppressAutoFire(
        referenceKey, m_detection->currentWordCount() + kCommandSuppressionWords);
}

std::optional<HeardPlace> TranscriptionController::placeLastHeard() const
{
    return m_detection->placeHeard();
}

void TranscriptionController::commandMovedTo(HeardPlace place)
{
    // Words are numbered from 0, so after 50 words the newest is 49. The place counts as heard at
    // that word, whatever position it came with; the caller's copy is untouched.
    place.lastWord = m_detection->totalWords() - 1;
    m_detection->hearPlace(place);
}

void TranscriptionController::expectLive(const QString& book, int chapter, int verse)
{
    // A handful is plenty: each is taken off when its verse shows, and a staging that never
    // shows (a look-up that failed) must not stay expected for ever.
    constexpr qsizetype kMostExpected = 8;
    // Notes a verse that is about to be staged, so that liveVerseShown() does not take its
    // appearance for the operator's own choice. The oldest entry is at the front and goes first
    // when a ninth is added.
    m_expectedLive.append({book, chapter, verse});
    if (m_expectedLive.size() > kMostExpected)
        m_expectedLive.removeFirst();
}

// Makes a newly live verse the place last heard, unless it was expected or is that place already.
// It is called for every change of the stage's state, so much of it sorts out the changes that
// carry no news.
void TranscriptionController::liveVerseShown(const std::optional<VerseRef>& live)
{
    if (!live) {
        // Forgotten once nothing is live, so that the same verse shown again later counts as newly
        // shown.
        m_liveSeen.reset();
        return;
    }
    const LiveVerseKey shown {live->book, live->chapter, live->verse};
    // The stage's state also changes while the live verse stays the same; acting on that would
    // move the place back after the preacher has gone on.
    if (m_liveSeen == shown)
        return;
    m_liveSeen = shown;
    if (const qsizetype expected = m_expectedLive.indexOf(shown); expected >= 0) {
        // Entries older than the match go with it, as they were passed over. With verses 16, 17
        // and 18 expected, showing 17 removes 16 and 17 and leaves 18. The place is not touched
        // for an expected verse.
        m_expectedLive.remove(0, expected + 1);
        return;
    }
    // The new place is numbered past the words counted: after 40 words the newest is 39 and the
    // place gets 40. If the place held already lies further on, say at 45, it gets 45, so the
    // position never goes back.
    const std::optional<HeardPlace>& place = m_detection->placeHeard();
    // A place that already names this verse surely is left with its own word position. One that is
    // unsure of its chapter or verse is replaced, since a verse on show settles both.
    if (place && place->chapterSure && place->verseSure && place->book == shown.book
        && place->chapter == shown.chapter && place->verse == shown.verse)
        return;
    // Newer than every reading of the words heard so far, a late reply among them.
    m_detection->hearPlace({shown.book, shown.chapter, shown.verse, true, true,
        std::max<qint64>(m_detection->totalWords(), place ? place->lastWord : -1)});
}

const NotifierProvider<TranscriptionController> transcriptionControllerProvider {
    "transcriptionControllerProvider",
    [](Ref& ref) { return std::make_unique<TranscriptionController>(ref); }};
