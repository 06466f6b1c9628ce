/*
 * Ties a raw SQLite connection and a raw prepared statement to move-only owners, so that one
 * object is responsible for releasing each pointer. Both work alike: the constructor or reset()
 * takes ownership, a move leaves the source null, and get() only lends the pointer.
 */
#pragma once

struct sqlite3;
struct sqlite3_stmt;

// Owns one sqlite3 connection; closing it is the destructor's job and nobody else's.
class SqliteHandle {
public:
    SqliteHandle() = default;
    explicit SqliteHandle(sqlite3* db) noexcept
        : m_db(db)
    { }
    ~SqliteHandle();

    SqliteHandle(SqliteHandle&& other) noexcept;
    SqliteHandle& operator=(SqliteHandle&& other) noexcept;
    SqliteHandle(const SqliteHandle&) = delete;
    SqliteHandle& operator=(const SqliteHandle&) = delete;

    sqlite3* get() const noexcept { return m_db; }
    explicit operator bool() const noexcept { return m_db != nullptr; }
    // Releases the held connection before storing db, so do not pass the pointer this handle
    // already holds. Without an argument it leaves the handle empty.
    void reset(sqlite3* db = nullptr) noexcept;

private:
    sqlite3* m_db = nullptr;
};

// Owns one prepared statement; finalises it on destruction.
class SqliteStatementHandle {
public:
    SqliteStatementHandle() = default;
    explicit SqliteStatementHandle(sqlite3_stmt* stmt) noexcept
        : m_stmt(stmt)
    { }
    ~SqliteStatementHandle();

    SqliteStatementHandle(SqliteStatementHandle&& other) noexcept;
    SqliteStatementHandle& operator=(SqliteStatementHandle&& other) noexcept;
    SqliteStatementHandle(const SqliteStatementHandle&) = delete;
    SqliteStatementHandle& operator=(const SqliteStatementHandle&) = delete;

    sqlite3_stmt* get() const noexcept { return m_stmt; }
    explicit operator bool() const noexcept { return m_stmt != nullptr; }
    void reset(sqlite3_stmt* stmt = nullptr) noexcept;

private:
    sqlite3_stmt* m_stmt = nullptr;
};
