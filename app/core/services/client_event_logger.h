#pragma once

#include "core/json/ordered_json.h"
#include "platform/time/clock.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <qcoro/qcorofwd.h>

class ApiClient;

// The optional parts of a telemetry record. The explicit defaults let callers name only the
// parts they have ({.status = "error"}) without a missing-initializer warning.
struct ClientEventDetails {
    std::optional<qint64> durationMs = std::nullopt;
    std::optional<QString> sessionId = std::nullopt;
    std::optional<QString> status = std::nullopt;
};

// Collects small telemetry records in memory and uploads them in batches to the service for
// the administrators' dashboard. Best effort: a full queue drops its oldest record, a failed
// batch is lost, and nothing here ever reaches the user.
class ClientEventLogger : public QObject {
public:
    static constexpr int kMaxQueued = 500;
    static constexpr int kBatchSize = 100;
    static constexpr std::chrono::milliseconds kFlushInterval {60000};
    static constexpr std::chrono::milliseconds kUploadTimeout {5000};
    static constexpr auto kEndpoint = "/api/v1/client-events";

    // The clock drives the flush timer, the quit wait and the records' time stamps.
    explicit ClientEventLogger(
        ApiClient& client, Clock& clock = systemClock(), QObject* parent = nullptr);
    ~ClientEventLogger() override;

    // Cheap and synchronous: one append, no encoding. Metadata keeps the caller's member order.
    //   logger.log("client_error", {{"source", source}}, "uncaught_exception", {.status =
    //   "error"});
    void log(const QString& category, OrderedJson::Object metadata, const QString& name,
        ClientEventDetails details = {});

    // Uploads everything queued at the moment of the call; never fails.
    QCoro::Task<void> flush();

    // Hidden and suspended send the queue at once; active and inactive do nothing.
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    // The last chance before the process ends: flush and give the upload a short while.
    void flushBeforeQuit();

    // Stops the timer and the lifecycle observation, flushes once, and ignores everything after.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // What is waiting for the next flush, encoded as it would be sent.
    QList<OrderedJson> queuedRecords() const;
    qsizetype queuedCount() const { return qsizetype(m_queue.size()); }

private:
    struct Record {
        qint64 createdAtMsSinceEpoch = 0;
        QString category;
        QString name;
        std::optional<QString> sessionId;
        std::optional<qint64> durationMs;
        std::optional<QString> status;
        OrderedJson::Object metadata;
    };
    static OrderedJson encode(const Record& record);

    ApiClient& m_client;
    Clock& m_clock;
    std::deque<Record> m_queue;
    std::unique_ptr<ClockTimer> m_flushTimer;
    bool m_disposed = false;
};
