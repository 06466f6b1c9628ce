#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

// Archives above this size are never read: an archive is read into memory whole.
inline constexpr qint64 kEwbZipMaxArchiveBytes = 64LL * 1024 * 1024;

// What one extraction may write. A small archive can inflate to far more than it holds, so
// every entry and the archive as a whole stop at a ceiling no real Bible comes near.
struct EwbZipLimits {
    qint64 maxArchiveBytes = kEwbZipMaxArchiveBytes;
    qint64 maxEntryBytes = 256LL * 1024 * 1024;
    qint64 maxTotalBytes = 1024LL * 1024 * 1024;
};

// Whether the archive holds a file entry named "*.ewb". Cloud-synced and system folders and
// archives over 64 MiB answer false unread; an answer for an unchanged archive (same path, size
// and modification time) is remembered for the life of the process. Never throws.
QCoro::Task<bool> zipListsEwb(QString file);

// Blocking form of zipListsEwb for code already running off the UI loop; shares its memory.
bool zipListsEwbNow(const QString& file);

// Writes the Bible databases of one archive into `destinationFolder` as "<n>_<entry file name>"
// and returns the files written. `ewbOnly` limits it to entries named "*.ewb"; otherwise
// entries named "*.db" and entries that start with SQLite's file header are taken too.
// Appends its summary line (or the reason it read nothing) to `diagnostics`. Never throws.
QCoro::Task<QStringList> extractBiblesFromZip(QString zipFile, QString destinationFolder,
    QStringList& diagnostics, bool ewbOnly, EwbZipLimits limits = {});
