#pragma once

#include "database.h"

#include <QString>
#include <functional>

class SqlConnection;

// What opening one database file takes. The steps run on the database worker.
struct DatabaseOpenOptions {
    // The file (its folder is created when missing), or ":memory:" for a private in-memory one.
    QString path;
    // The schema version the code expects; stored in SQLite's user_version. At least 1.
    int version = 1;
    // Extra configure steps, after the shared one (foreign keys on), before the version check.
    std::function<void(SqlConnection&)> configure = nullptr;
    // Builds the schema of a new file (stored version 0).
    std::function<void(SqlConnection&, int version)> create = nullptr;
    // Brings a file of version 1 … version-1 up to date.
    std::function<void(SqlConnection&, int oldVersion, int newVersion)> upgrade = nullptr;
    // Area prefix of the log line a failed open writes, e.g. "[bibles] ".
    QString logPrefix = QStringLiteral("[db] ");
    // How long a statement waits for another process's lock before failing. A failed open stays
    // failed for the whole session, so a file briefly held elsewhere must not fail it at once.
    int busyTimeoutMs = 5000;
    // The folder is the program's own data folder: narrowed to owner-only access when an older
    // version left it open to others. (Folders the opener creates are owner-only in any case.)
    bool ownsFolder = false;
};

// Opens a database the one way every database of the program is opened:
//   1. create the parent folder, open the file, both owner-only (also when they exist);
//   2. configure: "PRAGMA foreign_keys = ON", then the caller's own steps;
//   3. read user_version; when it differs from the expected version, in ONE exclusive
//      transaction: create when 0, upgrade when 1 … version-1, nothing when above, then store
//      the version. Transactions the steps open join this one;
//   4. on any failure roll back (stored data and version stay as they were), close the
//      connection, write one warning naming the file and the error, and fail with the error.
class DatabaseOpener {
public:
    // The shared configure step, run on every open before the version check.
    static void configure(SqlConnection& connection);

    // The steps above, synchronously on the calling thread (the worker, or a test).
    static SqlConnection openNow(const DatabaseOpenOptions& options);

    // The steps above on the database worker, awaited from the caller's loop. Build the options
    // in a variable of its own when awaiting: g++ 12 destroys braced options written inside a
    // co_await expression twice.
    static QCoro::Task<Database> open(DatabaseOpenOptions options);
};
