#include "sqlite_handle.h"

#include <sqlite3.h>
#include <utility>

SqliteHandle::~SqliteHandle()
{
    reset();
}

SqliteHandle::SqliteHandle(SqliteHandle&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
{ }

SqliteHandle& SqliteHandle::operator=(SqliteHandle&& other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.m_db, nullptr));
    return *this;
}

void SqliteHandle::reset(sqlite3* db) noexcept
{
    // close_v2 defers the real close until every statement of the connection is finalised,
    // so the order in which owners die does not matter.
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = db;
}

SqliteStatementHandle::~SqliteStatementHandle()
{
    reset();
}

SqliteStatementHandle::SqliteStatementHandle(SqliteStatementHandle&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr))
{ }

SqliteStatementHandle& SqliteStatementHandle::operator=(SqliteStatementHandle&& other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.m_stmt, nullptr));
    return *this;
}

void SqliteStatementHandle::reset(sqlite3_stmt* stmt) noexcept
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
    m_stmt = stmt;
}
