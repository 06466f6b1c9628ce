#pragma once

#include "core/db/database.h"
#include "core/db/database_location.h"

#include <QCoroTask>
#include <QString>
#include <stdexcept>

class SqlConnection;
struct DatabaseOpenOptions;

// A songs.db written by a newer program: refused, and left as it is.
class SongsDbDowngradeError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The song library, songs.db beside bibles.db. Opened once per process; a failed open (a
// damaged, locked or newer file) stays failed until the program restarts, and nothing is
// written to the file.
class SongsDb {
public:
    SongsDb() = delete;

    static constexpr int kSchemaVersion = 2;

    static QCoro::Task<Database> open();
    // <per-user data directory>/orlinde/songs.db
    static QString defaultPath();
    static DatabaseOpenOptions openOptions(const QString& path);

    // While a Location lives, open() opens the database at its path instead.
    using Location = DatabaseLocation<SongsDb>;
    static constexpr auto kAfterFailure = PendingOpen::AfterFailure::keepFailure;
    static constexpr const char* kOpenedLine = "SongsDb opened at: ";

    static void onConfigure(SqlConnection& db);
    static void onCreate(SqlConnection& db, int version);
    // Version 1 gains the prefix indexes of the line index; a stored version above the current
    // one throws SongsDbDowngradeError.
    static void onUpgrade(SqlConnection& db, int oldVersion, int newVersion);
};
