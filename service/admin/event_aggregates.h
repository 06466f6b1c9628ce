#pragma once

#include "service/admin/event_stats.h"

#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class SqlConnection;

namespace service {

// The event log as the dashboard's aggregates read it, kept in memory and in step with the
// table: each request reads only the rows logged since the last one and forgets the rows
// trimmed since, instead of reading the whole log again. The figures over the whole log are
// kept up to date as rows come and go; the windowed ones walk the compact rows in memory.
//
// The log only ever gains rows with larger ids and loses its oldest ones, whoever writes it,
// besides rows its writer deletes out of turn, which the copy follows; anything else (a table
// emptied or replaced) is noticed and the copy is read again.
class EventAggregates {
public:
    // `keep`: the log's own limit; rows older than the newest `keep` are not counted, as the
    // log's readers do not list them between its batched trims.
    explicit EventAggregates(qint64 keep);

    // Reads the whole log through `db` (a connection of the calling thread) into a copy of its
    // own and takes it on when no request has read the log meanwhile; a request that comes
    // while it reads waits for it instead of reading the same rows again. A large log is read this
    // way when the service starts, so that the first dashboard request only reads what was logged
    // since.
    void warm(SqlConnection& db);

    // Keeps the copy in step with the rows `db` (the log's writer) inserts, as it inserts them:
    // each row is taken on when its transaction commits, so the first request after the log
    // grew while the service ran need not read what was logged meanwhile. Rows that do not
    // follow straight on from the copy (another writer's, rows from before the copy was read)
    // are left for the next request to read, as before. The connection keeps the copy alive.
    static void follow(const std::shared_ptr<EventAggregates>& aggregates, SqlConnection& db);
    // Rows read from the table so far (for checking that following spares the reads).
    qint64 rowsRead() const { return m_rowsRead; }

    // What the copy holds in memory now: its rows (those the log deleted that wait for the next
    // compaction among them), of those the ones still in the table as far as it knows, its
    // groups, and about how many bytes its groups and all of it take.
    struct Held {
        qint64 rows = 0;
        qint64 counted = 0;
        qint64 groups = 0;
        qint64 groupBytes = 0;
        qint64 bytes = 0;
    };
    Held held();

    // Statistics per group over the events logged from `fromMs` on (all when none), as
    // event_stats::stats gives them.
    QJsonArray stats(SqlConnection& db, std::optional<qint64> fromMs);
    QJsonObject timeseries(SqlConnection& db, std::optional<qint64> userId, const QString& range,
        qint64 fromMs, qint64 toMs, qint64 bucketMs);
    QJsonObject detectLatency(
        SqlConnection& db, const QString& range, qint64 fromMs, qint64 toMs, qint64 bucketMs);

private:
    // One group of the statistics: category, name, provider, model and status.
    struct Group {
        // As the log's trigger and reads hand it over, or kFoldedKey's for a folded group.
        QByteArray key;
        QString category;
        QString name;
        std::optional<QString> provider;
        std::optional<QString> model;
        std::optional<QString> status;
        bool deploy = false;
        bool detect = false;
        bool failure = false;
        // Made for a row whose names a caller without an account chose: one of at most
        // kMaxStrangerGroups.
        bool strangers = false;
        // The rows of strangers' groups past that many, by category and status.
        bool folded = false;
        // Given back, its slot free for the next group.
        bool released = false;
        // Of the visible rows: how many, and their durations by value.
        qint64 count = 0;
        std::map<qint64, qint64> durations;
        // Rows staged or in the tail, not yet among the visible ones.
        qint64 waiting = 0;
    };
    static constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    struct Row {
        qint64 id = 0;
        qint64 atMs = 0;
        qint64 userId = kNone;
        qint64 durationMs = kNone;
        // Hidden, trimmed and gone rows may name a group given back since: only the visible
        // rows and those waiting in the stage or the tail are read for theirs.
        quint32 group = 0;
        // The detection's result count: -1 unknown, 0 none found, 1 some.
        qint8 results = -1;
        // Deleted out of turn (the log holds what callers without an account keep to a share,
        // deleting their oldest): no longer counted, and gone once the rows before it go.
        bool gone = false;
    };

    // The row the log's trigger hands over: whether it follows on from the copy and the rows
    // staged before it, and staging it.
    bool follows(qint64 id);
    void stage(const Row& row);
    void committed();
    void rolledBack();
    // Stops counting the rows of `ids` that the copy holds and drops those the tail holds.
    void dropRows(const std::vector<qint64>& ids);
    // Moves the committed staged rows to the tail and on into the copy.
    void takeOnStaged();
    // Appends the tail when it follows straight on from the copy.
    void takeOnTail();
    // Gives back the memory of the rows the log deleted, and of the groups no row held is of,
    // once they are a large enough share of what is held that doing so costs each row little.
    void compactIfSparse();
    // Renumbers the groups once the free slots are many.
    void compactGroups();

    void sync(SqlConnection& db);
    void syncAfterWarm(SqlConnection& db);
    void readFrom(SqlConnection& db, qint64 afterId, qint64 beforeId);
    void clear();
    void show(const Row& row);
    void hide(const Row& row);
    // The group of a row with `key`; `strangers`: a caller without an account chose its names.
    quint32 groupOf(const QByteArray& key, bool strangers);
    quint32 foldedGroupOf(const QByteArray& key);
    quint32 addGroup(Group group);
    // A staged or tail row holds its group until it is shown or dropped.
    void wait(quint32 group) { ++m_groups[group].waiting; }
    void unwait(quint32 group);
    // Drops waiting rows.
    void forget(std::vector<Row>& rows);
    // Gives the group back once no row counted or waiting is of it.
    void releaseIfUnused(quint32 group);
    // The rows a reader sees: within `keep` of the newest id.
    template<typename Fn> void forVisible(Fn&& fn) const;

    qint64 m_keep;
    QMutex m_mutex;
    QWaitCondition m_warmed;
    bool m_warming = false;
    std::vector<Row> m_rows; // by id; [m_first, size) are still in the table
    size_t m_first = 0;
    // Rows in [m_first, size) the log deleted out of turn.
    size_t m_gone = 0;
    size_t m_visible = 0; // rows before this one are hidden by `keep`
    qint64 m_lastId = 0; // the largest id read
    std::vector<Group> m_groups;
    QHash<QByteArray, quint32> m_groupIds;
    std::vector<quint32> m_freeGroups;
    // Groups made for strangers' rows, held now.
    size_t m_strangerGroups = 0;
    // The categories of the groups not made for strangers, with how many groups each: a folded
    // group keeps its category when it is one of these.
    QHash<QString, qint64> m_ownCategories;
    // Rows inserted by the followed connection whose transaction has not ended yet.
    std::vector<Row> m_staged;
    // Ids of rows the followed connection deleted in the transaction not ended yet.
    std::vector<qint64> m_stagedDrops;
    // Rows deleted out of turn while the log was read ahead, for the copy that read it; when
    // more were deleted than it keeps, the copy is not taken on (the next request reads).
    std::vector<qint64> m_dropsWhileWarming;
    bool m_dropsLostWhileWarming = false;
    // Committed rows followed past the end of the copy, one after the other: they join it once
    // the rows between (when any) are read.
    std::vector<Row> m_tail;
    // Set when the followed connection inserted a row whose id the copy or the staged rows
    // already hold (rows rolled back without a word, a statement's own rollback): the next
    // request reads the log again.
    bool m_stale = false;
    qint64 m_rowsRead = 0;
};

} // namespace service
