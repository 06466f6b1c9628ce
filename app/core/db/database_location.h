#pragma once

#include "core/db/database.h"
#include "core/db/pending_open.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <utility>

// One open of one database file, shared by everyone who asks for it. Held through a shared
// pointer so an open still running keeps it alive after its location has gone.
class DatabaseOpening {
public:
    // `openedLine` (empty: none) is written to the debug log with the path once the first open
    // has succeeded, however many callers waited for it.
    DatabaseOpening(PendingOpen::OptionsFactory options, PendingOpen::AfterFailure afterFailure,
        QString openedLine);

    static QCoro::Task<Database> open(std::shared_ptr<DatabaseOpening> opening);

private:
    PendingOpen m_pending;
    QString m_openedLine;
    bool m_announced = false;
};

// Where the program opens one of its own database files `Db`: its data file, or, while a
// location lives, the file at that location's path instead (tests and benchmarks give each run a
// file of its own). The location before takes over again when one goes.
//
// `Db` provides `defaultPath()`, `openOptions(path)`, `kAfterFailure` and `kOpenedLine`.
template<class Db> class DatabaseLocation {
public:
    explicit DatabaseLocation(const QString& path)
        : m_opening(std::make_shared<DatabaseOpening>(
            [path] { return Db::openOptions(path); }, Db::kAfterFailure, Db::kOpenedLine))
        , m_previous(std::exchange(current(), this))
    { }
    ~DatabaseLocation()
    {
        Q_ASSERT(current() == this);
        current() = m_previous;
    }
    DatabaseLocation(const DatabaseLocation&) = delete;
    DatabaseLocation& operator=(const DatabaseLocation&) = delete;

    // Opened once per process (or per location) and the same database for every caller.
    static QCoro::Task<Database> open()
    {
        if (DatabaseLocation* location = current())
            return DatabaseOpening::open(location->m_opening);
        static const auto programs = std::make_shared<DatabaseOpening>(
            [] {
                DatabaseOpenOptions options = Db::openOptions(Db::defaultPath());
                options.ownsFolder = true; // the program's data folder
                return options;
            },
            Db::kAfterFailure, Db::kOpenedLine);
        return DatabaseOpening::open(programs);
    }

private:
    static DatabaseLocation*& current()
    {
        static DatabaseLocation* location = nullptr;
        return location;
    }

    std::shared_ptr<DatabaseOpening> m_opening;
    DatabaseLocation* m_previous;
};
