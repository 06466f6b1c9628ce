#pragma once

#include "features/transcription/models/transcript_payloads.h"
#include "features/transcription/services/upload_interval.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class ApiClient;
class OrderedJson;

// Collects the final transcript lines of a session with the detections reported for them and,
// while saving the transcript is on, uploads them every 25 to 35 s, one request at a time.
//
// A line is kept until the service has stored it: a failed or slow upload, Stop and the end of
// the session leave it waiting, and it is sent again, in order, with a growing pause between
// tries, until the service takes it. Lines of a session that has ended wait beside the running
// session's. Everything that waits is also in a recovery file, so that a program that quits or
// is killed sends it from its next start. The service keeps a line once per session and client
// index, so a line sent again after a reply that was lost is not stored twice.
class TranscriptSaveBuffer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxChunks = 5000;
    static constexpr std::chrono::milliseconds kUploadTimeout {30000};
    // The pause before the next try after a failed upload: the first, then doubled up to the
    // most. A service restarting answers again within seconds.
    static constexpr std::chrono::milliseconds kFirstRetryDelay {1000};
    static constexpr std::chrono::milliseconds kMaxRetryDelay {15000};

    // Where waiting lines are kept and whose they are. With no path nothing is written.
    struct Recovery {
        QString path;
        // The signed-in user's key: lines of another user's session wait for that user.
        std::function<QString()> userKey;
    };

    TranscriptSaveBuffer(ApiClient& api, Clock& clock,
        UploadInterval::RandomSource random = UploadInterval::systemRandom(),
        Recovery recovery = {});
    ~TranscriptSaveBuffer() override;

    void start(const QString& sessionId);
    void enable();
    void disable();
    // The line's client index, or -1 without a session. Lines are kept whether or not saving
    // is on, so switching it on uploads the session's lines so far.
    int recordChunk(const QString& text, double startTime, double endTime);
    // Attached to the newest line at the time of the call.
    void recordDetections(const QList<TranscriptDetectionPayload>& detections);
    // Sends what waits, oldest first, until nothing is left or an upload fails; one on its way
    // is waited for first. True when nothing is left to send.
    QCoro::Task<bool> flushNow();
    // The session ends here: its lines are sent as far as the service takes them now, and what
    // it did not take waits for it. True when every line of the session is stored.
    QCoro::Task<bool> stop();
    // The last chance at disposal: whatever is waiting goes out without anyone waiting for it
    // (and stays in the recovery file for the next start).
    void dispose();

    // Lines of that session are still waiting for the service.
    bool hasUnsent(const QString& sessionId) const;
    // Every line waiting, of the running session and of ended ones.
    qsizetype unsentCount() const;
    // Reads the recovery file (once) and starts sending what waits for the signed-in user.
    void resume();

    // The body of one upload, members in their fixed order.
    static OrderedJson batchBody(const std::deque<TranscriptChunkPayload>& chunks);
    // The same body written straight to bytes: a full batch is encoded on the UI loop.
    static QByteArray batchJson(const std::deque<TranscriptChunkPayload>& chunks);

    const std::optional<QString>& sessionId() const { return m_sessionId; }
    bool isEnabled() const { return m_enabled; }
    bool isInFlight() const { return m_inFlight; }
    const std::deque<TranscriptChunkPayload>& chunks() const { return m_chunks; }
    bool isRetryPending() const;

signals:
    // Every line of a session that has ended is stored (its end may go now).
    void sessionSaved(const QString& sessionId);
    // An upload came back, whatever became of it.
    void uploadSettled();

private:
    // The lines of a session that ended before the service stored them all.
    struct EndedSession {
        QString sessionId;
        QString userKey;
        std::deque<TranscriptChunkPayload> chunks;
    };
    enum class Upload { nothing, stored, failed };

    void schedule();
    QCoro::Task<> onInterval();
    QCoro::Task<Upload> uploadOldest();
    void storedUpTo(const QString& sessionId, qint64 lastClientIdx);
    void scheduleRetry();
    void persist();
    void readRecoveryFile();
    QString currentUser() const;
    bool qualifies() const { return m_enabled && m_sessionId; }

    ApiClient& m_api;
    Clock& m_clock;
    UploadInterval m_interval;
    Recovery m_recovery;
    std::unique_ptr<ClockTimer> m_retryTimer;
    std::chrono::milliseconds m_retryDelay = kFirstRetryDelay;
    std::deque<TranscriptChunkPayload> m_chunks;
    std::deque<EndedSession> m_ended;
    std::optional<QString> m_sessionId;
    QString m_sessionUser;
    bool m_enabled = false;
    bool m_inFlight = false;
    bool m_lastUploadFailed = false;
    bool m_resumed = false;
    bool m_disposed = false;
    qint64 m_nextClientIdx = 0;
    qint64 m_nextSequenceOrder = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// Where the program keeps the transcript lines the service has not stored yet; tests point it
// into a temporary folder.
extern const ValueProvider<QString> transcriptRecoveryPathProvider;
// One per program; its dispose hook sends what is left.
extern const ObjectProvider<TranscriptSaveBuffer> transcriptSaveBufferProvider;
