#pragma once

#include "features/media/models/media_item.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// Where media_items stood when it was read: the connection and its count of commits (any
// connection's). Equal states hold equal rows.
struct MediaItemsState {
    quint64 connection = 0;
    quint64 commits = 0;
    friend bool operator==(const MediaItemsState&, const MediaItemsState&) = default;
};

// The rows as getAll() gives them, or none when they are still those of the state the caller
// holds.
struct MediaItemsRead {
    MediaItemsState state;
    std::optional<QList<MediaItem>> items;
};

// The only code that runs SQL against media_items. Holds nothing but the way to the database
// (MediaDb::open on every call, which opens it on first use and hands back the open one after),
// so copies are interchangeable and a pass that outlives its owner keeps working. Every
// statement runs on the database worker with bound values; database errors reach the caller.
class MediaRepository {
public:
    // Ordered by lower-cased display name (SQLite's LOWER: ASCII letters only), then creation.
    QCoro::Task<QList<MediaItem>> getAll(std::optional<MediaType> type = std::nullopt) const;
    // getAll() unless the table is still as it was in `held`.
    QCoro::Task<MediaItemsRead> getAllUnlessUnchanged(std::optional<MediaItemsState> held) const;
    QCoro::Task<std::optional<MediaItem>> getById(QString id) const;
    // Inserts, or replaces the row with the same id.
    QCoro::Task<void> upsert(MediaItem item) const;
    // Deletes the row with that id; an unknown id is no error.
    QCoro::Task<void> remove(QString id) const;
    QCoro::Task<void> updateDisplayName(QString id, QString name) const;
    QCoro::Task<void> updatePoster(QString id, QString path) const;
    // Whether a row other than `excludeId` has this name, trimmed, without regard to case.
    QCoro::Task<bool> displayNameExists(
        QString name, std::optional<QString> excludeId = std::nullopt) const;
    // Inserts or replaces every row, in order, in one transaction: all of them or none. An
    // empty list does not even open the database.
    QCoro::Task<void> applyReconciliation(QList<MediaItem> items) const;
};
