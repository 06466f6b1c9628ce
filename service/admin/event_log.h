#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <functional>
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
    // Whose share of the log the record takes, when nobody signed in made it (an anonymous
    // caller, a paired device): the source it came from. None: an account's own record.
    std::optional<QString> source;
    // The service named the record itself (a request it answered), rather than the caller: the
    // dashboard keeps such names whoever made the record.
    bool namedByService = false;
};

// How much of the log what callers without an account send may take, in bytes of what is stored:
// each source's records and all of them together. The oldest of them go first.
struct SharedLogLimits {
    qint64 bytesPerSource = 4 * 1024 * 1024;
    qint64 bytesInAll = 256 * 1024 * 1024;
};

// The service's event log: one table ordered by id and indexed by time, each new record sent to
// the administrators' channel as "event.logged" {"event"}. The newest `keep` records are kept:
// older ones are deleted in batches once a sixteenth of `keep` (at most kMaxTrimBatch) has
// gathered (each record when `keep` is below 16), and the log's readers never list them
// meanwhile. Records of callers without an account are besides held within SharedLogLimits,
// their oldest deleted as soon as a source's or the whole share is full, and the space that
// deleted records took is given back to the disk.
class EventLog {
public:
    static constexpr auto kChannel = "private-admin.events";
    static constexpr auto kEventName = "event.logged";
    static constexpr int kMaxListed = 1000;
    // A year's log is large: a sixteenth of it deleted at once would hold up the request that
    // logs the record past it.
    static constexpr int kMaxTrimBatch = 2048;

    EventLog(ServiceStore& store, RealtimeServer* realtime, int keep, SharedLogLimits shared = {});
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Stores all of them or none, then announces each. Returns the records as the API sends them.
    std::vector<QJsonObject> append(const std::vector<LogEntry>& entries);
    QJsonObject append(const LogEntry& entry);
    // Whom an answered request without an account counts against, from its peer address.
    void setSourceOf(std::function<QString(const QString&)> sourceOf)
    {
        m_sourceOf = std::move(sourceOf);
    }
    // What the records of callers without an account take now, of one source and of all.
    qint64 sharedBytes(const QString& source);
    qint64 sharedBytes();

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
    // Counts what the shared records take, read once from the table.
    void loadSharedBytes();
    // Deletes the oldest shared records of each source in `sources` past its share, then the
    // oldest of all past the whole share; true when any went.
    bool holdShares(const QSet<QString>& sources);
    // Deletes the shared records of `source` (of all when none) with ids up to `lastId`,
    // counting them off.
    void deleteShared(const std::optional<QString>& source, qint64 lastId);
    // The id of the oldest shared record of `source` (of all when none) by which the records
    // up to it take at least `bytes`.
    qint64 oldestSharedTaking(const std::optional<QString>& source, qint64 bytes);
    // Hands the pages of deleted records back to the file system once enough have gathered.
    void giveBackSpace();

    ServiceStore& m_store;
    RealtimeServer* m_realtime;
    int m_keep;
    int m_trimMargin;
    // No record below this id is left; unknown until the first append.
    std::optional<qint64> m_oldestLeft;
    SharedLogLimits m_shared;
    std::function<QString(const QString&)> m_sourceOf;
    // Bytes of the shared records by source, and in all; read on the first write.
    std::optional<QHash<QString, qint64>> m_sharedBySource;
    qint64 m_sharedInAll = 0;
    QHash<QString, QString> m_requestEventNames; // by route pattern
};

} // namespace service
