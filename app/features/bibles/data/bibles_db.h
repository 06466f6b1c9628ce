#pragma once

#include "core/db/database.h"
#include "core/db/database_location.h"

#include <QCoroTask>
#include <QString>

class SqlConnection;
struct DatabaseOpenOptions;

// The local store of Bible versions and their verses, bibles.db in the program's folder of the
// per-user data directory. Opened once per process; every user calls open() before each use
// and gets the same database. A failed open stays failed until the program restarts.
//
// Opening an older file runs the upgrade passes (the verse text sanitiser and the spillover
// repairs) inside the open's one exclusive transaction, before anyone gets the database.
class BiblesDb {
public:
    BiblesDb() = delete;

    static constexpr int kSchemaVersion = 7;

    static QCoro::Task<Database> open();
    // <per-user data directory>/orlinde/bibles.db
    static QString defaultPath();

    // What the open does, for the open itself and for tests that build old files.
    static DatabaseOpenOptions openOptions(const QString& path);

    // While a Location lives, open() opens the database at its path instead, once, as the
    // program opens its own. Benchmarks and tests give each run a file of its own this way.
    using Location = DatabaseLocation<BiblesDb>;
    static constexpr auto kAfterFailure = PendingOpen::AfterFailure::keepFailure;
    static constexpr const char* kOpenedLine = "";

    // The steps of an open, run on the database worker.
    static void onConfigure(SqlConnection& db);
    static void onCreate(SqlConnection& db, int version);
    static void onUpgrade(SqlConnection& db, int oldVersion, int newVersion);

    // The upgrade passes, each to its end; only the verses they change are written.
    static void sanitizeExistingVerses(SqlConnection& db);
    static void repairSpilloverVerses(SqlConnection& db);
    static void applyNcvOverrides(SqlConnection& db);
    static void resanitizeApparatusVersions(SqlConnection& db);
    static void repairSpilloverVersesBroad(SqlConnection& db);
};
