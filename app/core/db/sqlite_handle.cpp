#include "sqlite_handle.h"

#include <sqlite3.h>
#include <utility>

SqliteHandle::~SqliteHandle()
{
    reset();
}

SqliteHandle::SqliteHandle(SqliteHandle&& other) noexcept
    : _db(std::exchange(other._db, nullptr))
{ }

SqliteHandle& SqliteHandle::operator=(SqliteHandle&& other) noexcept
{
    if (this != &other)
        reset(std::exchange(other._db, nullptr));
    return *this;
}

void SqliteHandle::reset(sqlite3* db) noexcept
{
    // close_v2 defers the real close until every statement of the connection is finalised,
    // so the order in which owners die does not matter.
    if (_db)
        sqlite3_close_v2(_db);
    _db = db;
}

SqliteStatementHandle::~SqliteStatementHandle()
{
    reset();
}

SqliteStatementHandle::SqliteStatementHandle(SqliteStatementHandle&& other) noexcept
    : _stmt(std::exchange(other._stmt, nullptr))
{ }

SqliteStatementHandle& SqliteStatementHandle::operator=(SqliteStatementHandle&& other) noexcept
{
    if (this != &other)
        reset(std::exchange(other._stmt, nullptr));
    return *this;
}

void SqliteStatementHandle::reset(sqlite3_stmt* stmt) noexcept
{
    if (_stmt)
        sqlite3_finalize(_stmt);
    _stmt = stmt;
}
