/*
 * Holds the timing queue, its upload timer and the session they belong to. Records are accepted
 * only while a session is set; the timer and direct calls share one flush, which lets a single
 * post run at a time.
 */
#pragma once

#include "core/json/ordered_json.h"
#include "features/transcription/services/upload_interval.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QString>
#include <deque>
#include <memory>
#include <optional>

class ApiClient;

// One timing record per call of the service's detection, uploaded to the session every 25 to
// 35 s whether or not the transcript is saved. Kept in memory only.
class DetectMetricsBuffer {
public:
    static constexpr int kMaxEntries = 1000;
    static constexpr std::chrono::milliseconds kUploadTimeout {15000};

    DetectMetricsBuffer(ApiClient& api, Clock& clock,
        UploadInterval::RandomSource random = UploadInterval::systemRandom());
    ~DetectMetricsBuffer();

    void start(const QString& sessionId);
    void record(qint64 requestedAtMs, qint64 respondedAtMs, const QJsonArray& matches,
        const QString& textWindow, qint64 transcriptSeenAtMs);
    // Returns at once without a session, without records or while another flush is posting.
    QCoro::Task<> flushNow();
    QCoro::Task<> stop();
    // Unlike stop, returns without waiting for the last post.
    void dispose();

    // {"text_window", "matches", "transcript_seen_at_ms", "detect_requested_at_ms",
    // "detect_responded_at_ms"}
    static OrderedJson entry(qint64 requestedAtMs, qint64 respondedAtMs, const QJsonArray& matches,
        const QString& textWindow, qint64 transcriptSeenAtMs);

    const std::optional<QString>& sessionId() const { return m_sessionId; }
    const std::deque<OrderedJson>& entries() const { return m_entries; }

private:
    QCoro::Task<> onInterval();
    static OrderedJson batchBody(const std::deque<OrderedJson>& entries);

    ApiClient& m_api;
    UploadInterval m_interval;
    std::deque<OrderedJson> m_entries;
    std::optional<QString> m_sessionId;
    bool m_inFlight = false;
    // Owned by this object alone; its coroutines hold weak pointers to it, so expiry tells them
    // the buffer was destroyed during their wait.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

extern const ObjectProvider<DetectMetricsBuffer> detectMetricsBufferProvider;
