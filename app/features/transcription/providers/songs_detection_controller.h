#pragma once

#include "features/songs/models/song_match_display.h"
#include "features/transcription/providers/transcript_stream.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QStringList>
#include <optional>

class Clock;
class GeminiSongMatcher;
class SongsRepository;
struct SongLyricMatch;

// Recognises the song being sung from the transcript, in song mode only. Consecutive chunks
// (no gap over 5 s) form a cycle; each chunk is first matched against the library's lyric index
// (a score of -10 or better is a match at once, -4 or better a candidate that a second line of
// the same song confirms), and the service is asked when the library decides nothing. A cycle
// older than 15 s, or the third miss of the service, ends with one closing request over
// everything heard. Only one chunk is processed at a time: chunks arriving meanwhile are
// dropped. Nothing here stages or sends anything live.
class SongsDetectionController : public Notifier<SongsDetectionState> {
    Q_OBJECT
public:
    static constexpr qint64 kCycleGapMs = 5000;
    static constexpr qint64 kCycleCapMs = 15000;
    static constexpr qint64 kEmptyLibraryRetryMs = 10000;
    static constexpr qint64 kRecentMatchMs = 30000;
    static constexpr double kCandidateScore = -4;
    static constexpr double kStrongScore = -10;
    static constexpr double kStrongConfidence = 0.95;
    static constexpr double kConfirmedConfidence = 0.85;
    static constexpr double kAnchorConfidence = 0.9;
    static constexpr double kGuessConfidence = 0.2;
    static constexpr int kLocalMatchLimit = 5;
    static constexpr int kMissesBeforeClosing = 2;

    explicit SongsDetectionController(Ref& ref);
    ~SongsDetectionController() override;

    // Removes that card; nothing else changes.
    void dismiss(const SongMatchDisplay& match);

private:
    enum class Stage { none, candidate };

    void onChunk(const TranscriptChunk& chunk);
    QCoro::Task<void> processChunk(QString text);
    QCoro::Task<void> runGeminiStage(qint64 now);
    QCoro::Task<void> handleTimeout();
    void startNewCycle(qint64 now);
    void resetCycle();
    void emitMatch(const SongLyricMatch& row, double confidence);
    void emitSoft(const QString& title, double confidence);
    bool isDuplicateRecent(qint64 songId) const;
    bool isDuplicateRecentByTitle(const QString& title) const;
    void addMatch(SongMatchDisplay match);
    QDateTime wallNow() const;

    Ref& m_ref;
    Clock& m_clock;
    SongsRepository& m_repository;
    GeminiSongMatcher& m_matcher;
    TranscriptSubscription m_subscription;

    bool m_cycleRunning = false;
    qint64 m_cycleStartMs = 0;
    qint64 m_lastChunkMs = 0;
    std::optional<qint64> m_candidateSongId;
    Stage m_stage = Stage::none;
    QStringList m_buffer;
    int m_misses = 0;
    bool m_requestInFlight = false;
    bool m_processing = false;
    std::optional<qint64> m_lastEmptyLibraryRequestMs;
};

extern const NotifierProvider<SongsDetectionController> songsDetectionControllerProvider;
