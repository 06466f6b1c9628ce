#pragma once

#include "features/transcription/models/transcript_payloads.h"
#include "features/transcription/services/upload_interval.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>
#include <deque>
#include <memory>
#include <optional>

class ApiClient;
class OrderedJson;

// Collects the final transcript lines of a session with the detections reported for them and,
// while saving the transcript is on, uploads them every 25 to 35 s, one request at a time.
// What fails to upload is kept for the next try, within the cap.
class TranscriptSaveBuffer {
public:
    static constexpr int kMaxChunks = 5000;
    static constexpr std::chrono::milliseconds kUploadTimeout {30000};

    TranscriptSaveBuffer(ApiClient& api, Clock& clock,
        UploadInterval::RandomSource random = UploadInterval::systemRandom());
    ~TranscriptSaveBuffer();

    void start(const QString& sessionId);
    void enable();
    void disable();
    // The line's client index, or -1 without a session. Lines are kept whether or not saving
    // is on, so switching it on uploads the session's lines so far.
    int recordChunk(const QString& text, double startTime, double endTime);
    // Attached to the newest line at the time of the call.
    void recordDetections(const QList<TranscriptDetectionPayload>& detections);
    QCoro::Task<> flushNow();
    QCoro::Task<> stop();
    // The last chance at disposal: whatever is waiting goes out without anyone waiting for it.
    void dispose();

    // The body of one upload, members in their fixed order.
    static OrderedJson batchBody(const std::deque<TranscriptChunkPayload>& chunks);
    // The same body written straight to bytes: a full batch is encoded on the UI loop.
    static QByteArray batchJson(const std::deque<TranscriptChunkPayload>& chunks);

    const std::optional<QString>& sessionId() const { return m_sessionId; }
    bool isEnabled() const { return m_enabled; }
    bool isInFlight() const { return m_inFlight; }
    const std::deque<TranscriptChunkPayload>& chunks() const { return m_chunks; }

private:
    void schedule();
    QCoro::Task<> onInterval();
    bool qualifies() const { return m_enabled && m_sessionId; }

    ApiClient& m_api;
    UploadInterval m_interval;
    std::deque<TranscriptChunkPayload> m_chunks;
    std::optional<QString> m_sessionId;
    bool m_enabled = false;
    bool m_inFlight = false;
    qint64 m_nextClientIdx = 0;
    qint64 m_nextSequenceOrder = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// One per program; its dispose hook sends what is left.
extern const ObjectProvider<TranscriptSaveBuffer> transcriptSaveBufferProvider;
