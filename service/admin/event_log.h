#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

class SqlConnection;
class SqlStatement;

namespace service {

class RealtimeServer;
class ServiceStore;
struct HandledRequest;

// One record of the event log: a request the service answered, or a telemetry record that the
// program uploaded.
struct LogEntry {
    QString category;
    QString name;
    std::optional<qint64> userId;
    std::optional<QString> sessionId;
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<qint64> durationMs;
    std::optional<QString> status;
    std::optional<QString> userAgent;
    QJsonObject metadata;
    // The program's own time of a telemetry record; empty: the time it was logged.
    QString clientCreatedAt;
};

// The service's event log: one table ordered by id and indexed by time, each new record sent to
// the administrators' channel as "event.logged" {"event"}. The newest `keep` records are kept:
// older ones are deleted in batches once a sixteenth of `keep` (at most kMaxTrimBatch) has
// gathered (each record when `keep` is below 16), and the log's readers never list them
// meanwhile.
class EventLog {
public:
    static constexpr auto kChannel = "private-admin.events";
    static constexpr auto kEventName = "event.logged";
    static constexpr int kMaxListed = 1000;
    // A year's log is large: a sixteenth of it deleted at once would hold up the request that
    // logs the record past it.
    static constexpr int kMaxTrimBatch = 2048;

    EventLog(ServiceStore& store, RealtimeServer* realtime, int keep);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Stores all of them or none, then announces each. Returns the records as the API sends them.
    std::vector<QJsonObject> append(const std::vector<LogEntry>& entries);
    QJsonObject append(const LogEntry& entry);
    // A request the router answered.
    void recordRequest(const HandledRequest& request);
    // Requests the router answered, stored together (one transaction for the lot).
    void recordRequests(const std::vector<HandledRequest>& requests);

    // The newest records first, at most `limit`.
    QJsonArray newest(int limit);

    // "roundtrip." + the route pattern after "/api/v1/" without its parameter segments, the
    // slashes as points: "/api/v1/sessions/{id}/end" -> "roundtrip.sessions.end".
    static QString requestEventName(const QString& pattern);

    // The log's table, created or brought up to date; the telemetry uploads write to it too.
    static void createTable(SqlConnection& db);

private:
    // Stores all of them or none; `shaped`, when given, receives each record as the API sends it.
    // `metadataTexts`, when given, holds each entry's metadata already written as JSON.
    void write(const std::vector<LogEntry>& entries, const std::vector<QString>* metadataTexts,
        std::vector<QJsonObject>* shaped);
    // Entries [first, first + count) in one statement.
    void insertRows(const std::vector<LogEntry>& entries, size_t first, size_t count,
        const std::vector<QString>* metadataTexts, const QString& now,
        std::vector<QJsonObject>* shaped);
    void shape(const LogEntry& entry, qint64 id, const QString& now,
        std::vector<QJsonObject>* shaped) const;
    bool isWatched() const;
    void announce(const std::vector<QJsonObject>& logged);
    const QString& eventNameOf(const QString& pattern);
    // Deletes the records past `keep` once more than the margin of them have gathered; returns
    // the smallest id that may still be left.
    qint64 trim(qint64 newestId);

    ServiceStore& m_store;
    RealtimeServer* m_realtime;
    int m_keep;
    int m_trimMargin;
    // No record below this id is left; unknown until the first append.
    std::optional<qint64> m_oldestLeft;
    QHash<QString, QString> m_requestEventNames; // by route pattern
};

} // namespace service
