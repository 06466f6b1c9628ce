#include "features/transcription/providers/songs_detection_controller.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "features/songs/data/songs_repository.h"
#include "features/songs/providers/songs_providers.h"
#include "features/songs/services/gemini_song_matcher.h"
#include "features/transcription/providers/detection_mode_notifier.h"
#include "platform/state/ref.h"

#include <QPointer>

namespace {

const QString kUnnamed = QStringLiteral("(unnamed)");

} // namespace

SongsDetectionController::SongsDetectionController(Ref& ref)
    : Notifier(ref)
    , m_ref(ref)
    , m_clock(ref.read(clockProvider))
    , m_repository(ref.read(songsRepositoryProvider))
    , m_matcher(ref.read(geminiSongMatcherProvider))
{
    m_subscription
        = ref.read(transcriptStreamProvider).listen([this](const TranscriptChunk& chunk) {
              onChunk(chunk);
          });
}

SongsDetectionController::~SongsDetectionController() = default;

void SongsDetectionController::dismiss(const SongMatchDisplay& match)
{
    QList<SongMatchDisplay> matches = state().matches;
    if (matches.removeOne(match))
        setState(state().copyWith({.matches = matches}));
}

void SongsDetectionController::onChunk(const TranscriptChunk& chunk)
{
    if (m_ref.read(detectionModeProvider).state() != DetectionMode::song)
        return;
    const QString text = chunk.text.trimmed();
    if (text.isEmpty() || m_processing)
        return;
    m_processing = true;
    // The flag comes down however processing ends; a failure then goes on to the program's
    // handler of uncaught errors, and the cycle keeps its state for the next chunk.
    auto guarded = [](QPointer<SongsDetectionController> self, QString text) -> QCoro::Task<void> {
        std::exception_ptr error;
        try {
            co_await self->processChunk(std::move(text));
        } catch (...) {
            error = std::current_exception();
        }
        if (self)
            self->m_processing = false;
        if (error)
            std::rethrow_exception(error);
    };
    launch(guarded(QPointer<SongsDetectionController>(this), text),
        QStringLiteral("SongsDetectionController"));
}

QCoro::Task<void> SongsDetectionController::processChunk(QString text)
{
    const QPointer<SongsDetectionController> self(this);
    const qint64 now = m_clock.steadyMs();
    if (!m_cycleRunning || now - m_lastChunkMs > kCycleGapMs)
        startNewCycle(now);
    m_lastChunkMs = now;
    m_buffer.append(text);
    if (now - m_cycleStartMs > kCycleCapMs) {
        co_await handleTimeout();
        co_return;
    }

    const QList<SongLyricMatch> rows
        = co_await m_repository.lyricMatchesWithScore(text, kLocalMatchLimit);
    if (!self)
        co_return;
    const SongLyricMatch* best = rows.isEmpty() ? nullptr : &rows.first();
    const bool candidateScore = best && best->score <= kCandidateScore;

    if (m_stage == Stage::none) {
        if (candidateScore) {
            if (best->score <= kStrongScore) {
                emitMatch(*best, kStrongConfidence);
            } else {
                m_candidateSongId = best->song.id;
                m_stage = Stage::candidate;
            }
            co_return;
        }
    } else {
        // A weak chunk while a candidate waits asks nobody.
        if (!candidateScore)
            co_return;
        if (best->song.id == m_candidateSongId) {
            emitMatch(*best, kConfirmedConfidence);
            co_return;
        }
    }
    co_await runGeminiStage(now);
}

QCoro::Task<void> SongsDetectionController::runGeminiStage(qint64 now)
{
    const QPointer<SongsDetectionController> self(this);
    if (m_requestInFlight)
        co_return;
    const int songs = co_await m_repository.count();
    if (!self)
        co_return;
    const bool emptyLibrary = songs == 0;
    if (emptyLibrary && m_lastEmptyLibraryRequestMs
        && now - *m_lastEmptyLibraryRequestMs < kEmptyLibraryRetryMs)
        co_return;

    m_requestInFlight = true;
    const SongMatchReply reply = co_await m_matcher.identify(m_buffer.join(QLatin1Char(' ')));
    if (!self)
        co_return;
    m_requestInFlight = false;
    if (emptyLibrary)
        m_lastEmptyLibraryRequestMs = now;

    if (reply.confidence >= kAnchorConfidence && reply.anchorLine) {
        const QList<SongLyricMatch> anchored
            = co_await m_repository.lyricMatchesWithScore(*reply.anchorLine, 1);
        if (!self)
            co_return;
        if (!anchored.isEmpty()) {
            emitMatch(anchored.first(), reply.confidence);
        } else {
            emitSoft(reply.songTitle.value_or(kUnnamed), reply.confidence);
            resetCycle();
        }
        co_return;
    }
    if (reply.confidence >= kGuessConfidence && reply.songTitle) {
        emitSoft(*reply.songTitle, reply.confidence);
        resetCycle();
        co_return;
    }
    if (m_misses < kMissesBeforeClosing) {
        ++m_misses;
        co_return;
    }
    co_await handleTimeout();
}

QCoro::Task<void> SongsDetectionController::handleTimeout()
{
    const QPointer<SongsDetectionController> self(this);
    if (m_requestInFlight)
        co_return;
    m_requestInFlight = true;
    const SongMatchReply reply = co_await m_matcher.identify(m_buffer.join(QLatin1Char(' ')));
    if (!self)
        co_return;
    m_requestInFlight = false;
    if (reply.songTitle && reply.confidence >= kGuessConfidence)
        emitSoft(*reply.songTitle, reply.confidence);
    resetCycle();
}

void SongsDetectionController::startNewCycle(qint64 now)
{
    m_cycleRunning = true;
    m_cycleStartMs = now;
    m_candidateSongId.reset();
    m_stage = Stage::none;
    m_buffer.clear();
    m_misses = 0;
    m_requestInFlight = false;
    setState(state().copyWith({.cycleActive = true}));
}

void SongsDetectionController::resetCycle()
{
    m_cycleRunning = false;
    m_cycleStartMs = 0;
    m_candidateSongId.reset();
    m_stage = Stage::none;
    m_buffer.clear();
    m_misses = 0;
    setState(state().copyWith({.cycleActive = false}));
}

void SongsDetectionController::emitMatch(const SongLyricMatch& row, double confidence)
{
    if (!row.song.id || !isDuplicateRecent(*row.song.id)) {
        const QDateTime now = wallNow();
        addMatch({row.song, row.matchedLine, confidence, now, true});
    }
    resetCycle();
}

void SongsDetectionController::emitSoft(const QString& title, double confidence)
{
    if (isDuplicateRecentByTitle(title))
        return;
    const QDateTime now = wallNow();
    Song song;
    song.title = title;
    song.source = SongSource::manual;
    song.importedAt = now;
    addMatch({song, std::nullopt, confidence, now, false});
}

void SongsDetectionController::addMatch(SongMatchDisplay match)
{
    QList<SongMatchDisplay> matches = state().matches;
    matches.prepend(std::move(match));
    if (matches.size() > SongsDetectionState::kMaxMatches)
        matches.resize(SongsDetectionState::kMaxMatches);
    setState({matches, false});
}

bool SongsDetectionController::isDuplicateRecent(qint64 songId) const
{
    const qint64 now = m_clock.wallMs();
    for (const SongMatchDisplay& match : state().matches) {
        if (now - match.detectedAt.toMSecsSinceEpoch() > kRecentMatchMs)
            break;
        if (match.song.id && *match.song.id == songId)
            return true;
    }
    return false;
}

bool SongsDetectionController::isDuplicateRecentByTitle(const QString& title) const
{
    const qint64 now = m_clock.wallMs();
    for (const SongMatchDisplay& match : state().matches) {
        if (now - match.detectedAt.toMSecsSinceEpoch() > kRecentMatchMs)
            break;
        if (match.song.title.compare(title, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QDateTime SongsDetectionController::wallNow() const
{
    return QDateTime::fromMSecsSinceEpoch(m_clock.wallMs());
}

const NotifierProvider<SongsDetectionController> songsDetectionControllerProvider {
    "songsDetectionControllerProvider",
    [](Ref& ref) { return std::make_unique<SongsDetectionController>(ref); }};
