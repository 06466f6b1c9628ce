#pragma once

#include "core/db/database.h"
#include "core/db/database_location.h"

#include <QCoroTask>
#include <QString>
#include <stdexcept>

class SqlConnection;
struct DatabaseOpenOptions;

// The stored version is newer than this program's: the file is refused and left as it is.
class MediaDbStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// media.db, the rows of the local media folder, beside bibles.db in the program's folder of the
// per-user data directory. Opened once per process; concurrent first callers share the open.
// A failed open is tried again at the next use, so a file that was briefly locked or a folder
// fixed meanwhile does not leave the library empty until a restart.
class MediaDb {
public:
    MediaDb() = delete;

    static constexpr int kSchemaVersion = 2;

    static QCoro::Task<Database> open();
    // <per-user data directory>/orlinde/media.db
    static QString defaultPath();

    static DatabaseOpenOptions openOptions(const QString& path);

    // While a Location lives, open() opens the database at its path instead (tests, benchmarks).
    using Location = DatabaseLocation<MediaDb>;
    static constexpr auto kAfterFailure = PendingOpen::AfterFailure::retry;
    static constexpr const char* kOpenedLine = "MediaDb opened at: ";

    static void onConfigure(SqlConnection& db);
    static void onCreate(SqlConnection& db, int version);
    static void onUpgrade(SqlConnection& db, int oldVersion, int newVersion);
};
