#pragma once

#include "database_worker.h"
#include "platform/sqlite/sql_connection.h"

#include <QCoroTask>
#include <concepts>
#include <initializer_list>
#include <memory>

// A value for a statement's placeholder, given one by one to the UI-side calls.
template<typename T>
concept SqlNull = std::same_as<std::remove_cvref_t<T>, std::nullptr_t>;
template<typename T>
concept SqlList = std::same_as<std::remove_cvref_t<T>, QVariantList>;
template<typename T>
concept SqlValue = !SqlList<T> && (SqlNull<T> || std::constructible_from<QVariant, T>);

// The UI side's handle on an open database. Copies share one connection; every call runs on
// the database worker and is awaited:
//
//   const qint64 count = co_await db.run(
//       [](SqlConnection& c, const QString& abbreviation) {
//           return c.queryValue(QStringLiteral("SELECT count(*) FROM v WHERE abbreviation = ?"),
//               {abbreviation}).toLongLong();
//       },
//       abbreviation);
//   const SqlRows rows = co_await db.query(QStringLiteral("SELECT * FROM v WHERE id = ?"), id);
//
// Values travel as arguments after the function, not as lambda captures, and placeholders'
// values as arguments, not as a braced list: g++ 12 destroys a capturing lambda or a braced
// aggregate written inside a co_await expression twice (heap corruption), so the calls here
// refuse both at compile time.
//
// Errors arrive as exceptions at the co_await (SqlError for the database's own). The
// connection closes, on the worker, when the last copy and the last job using it are gone.
class Database {
public:
    Database() = default;
    explicit Database(std::shared_ptr<SqlConnection> connection);

    // Wraps a connection for sharing; whoever drops the last reference, it is closed on the
    // worker while the worker runs.
    static std::shared_ptr<SqlConnection> share(SqlConnection connection);

    bool isValid() const noexcept { return bool(m_connection); }
    QString path() const;

    // One unit of work: fn(SqlConnection&, args...) on the worker; its result comes back. The
    // arguments are copied (or moved) into the job.
    template<typename Fn, typename... Args>
    auto run(Fn fn, Args&&... args) const
        -> QCoro::Task<std::invoke_result_t<Fn&, SqlConnection&, std::decay_t<Args>&...>>;

    // The same inside BEGIN IMMEDIATE … COMMIT; an exception rolls back and reaches the
    // awaiting caller. (SqlConnection::transaction inside run() for other modes.)
    template<typename Fn, typename... Args>
    auto transaction(Fn fn, Args&&... args) const
        -> QCoro::Task<std::invoke_result_t<Fn&, SqlConnection&, std::decay_t<Args>&...>>;

    QCoro::Task<void> execute(const QString& sql, const QVariantList& params = {}) const;
    QCoro::Task<SqlRows> query(const QString& sql, const QVariantList& params = {}) const;
    QCoro::Task<QList<QVariantList>> queryRows(
        const QString& sql, const QVariantList& params = {}) const;
    QCoro::Task<QVariant> queryValue(const QString& sql, const QVariantList& params = {}) const;
    // One statement once per row, through one prepared statement, in one IMMEDIATE
    // transaction: all rows are written or none.
    QCoro::Task<void> executeBatch(const QString& sql, const QList<QVariantList>& rows) const;

    // The values one by one: db.query(sql, id, name).
    template<SqlValue First, SqlValue... Rest>
    QCoro::Task<void> execute(const QString& sql, First&& first, Rest&&... rest) const
    {
        return execute(sql, valueList(std::forward<First>(first), std::forward<Rest>(rest)...));
    }
    template<SqlValue First, SqlValue... Rest>
    QCoro::Task<SqlRows> query(const QString& sql, First&& first, Rest&&... rest) const
    {
        return query(sql, valueList(std::forward<First>(first), std::forward<Rest>(rest)...));
    }
    template<SqlValue First, SqlValue... Rest>
    QCoro::Task<QList<QVariantList>> queryRows(
        const QString& sql, First&& first, Rest&&... rest) const
    {
        return queryRows(sql, valueList(std::forward<First>(first), std::forward<Rest>(rest)...));
    }
    template<SqlValue First, SqlValue... Rest>
    QCoro::Task<QVariant> queryValue(const QString& sql, First&& first, Rest&&... rest) const
    {
        return queryValue(sql, valueList(std::forward<First>(first), std::forward<Rest>(rest)...));
    }

    // A braced list here would sit inside the caller's co_await: pass the values one by one.
    void execute(const QString&, std::initializer_list<QVariant>) const = delete;
    void query(const QString&, std::initializer_list<QVariant>) const = delete;
    void queryRows(const QString&, std::initializer_list<QVariant>) const = delete;
    void queryValue(const QString&, std::initializer_list<QVariant>) const = delete;

    friend bool operator==(const Database& a, const Database& b)
    {
        return a.m_connection == b.m_connection;
    }

private:
    template<typename T> static QVariant sqlValue(T&& value)
    {
        if constexpr (SqlNull<T>)
            return QVariant();
        else
            return QVariant(std::forward<T>(value));
    }
    template<typename... Values> static QVariantList valueList(Values&&... values)
    {
        return QVariantList {sqlValue(std::forward<Values>(values))...};
    }

    // run() without the capture check, for jobs built here, outside any co_await.
    template<typename Job>
    auto runJob(Job job) const -> QCoro::Task<std::invoke_result_t<Job&, SqlConnection&>>;

    [[noreturn]] static void throwNotOpen();

    std::shared_ptr<SqlConnection> m_connection;
};

template<typename Job>
auto Database::runJob(Job job) const -> QCoro::Task<std::invoke_result_t<Job&, SqlConnection&>>
{
    using Result = std::invoke_result_t<Job&, SqlConnection&>;
    if (!m_connection)
        throwNotOpen();
    // The worker's job holds its own reference: `this` may be gone by the time it runs. It
    // is named before the co_await, for the compiler fault described above.
    auto bound = [connection = m_connection, job = std::move(job)]() mutable -> Result {
        return job(*connection);
    };
    if constexpr (std::is_void_v<Result>) {
        co_await DatabaseWorker::instance().submit(std::move(bound));
    } else {
        co_return co_await DatabaseWorker::instance().submit(std::move(bound));
    }
}

template<typename Fn, typename... Args>
auto Database::run(Fn fn, Args&&... args) const
    -> QCoro::Task<std::invoke_result_t<Fn&, SqlConnection&, std::decay_t<Args>&...>>
{
    static_assert(std::is_trivially_destructible_v<Fn>,
        "Database::run: the function must not own captured values (g++ 12 destroys such a "
        "lambda twice when it is written inside co_await); capture nothing and pass values as "
        "arguments: db.run([](SqlConnection& c, const QString& name) { ... }, name)");
    return runJob([fn, ... values = std::forward<Args>(args)](
                      SqlConnection& c) mutable { return fn(c, values...); });
}

template<typename Fn, typename... Args>
auto Database::transaction(Fn fn, Args&&... args) const
    -> QCoro::Task<std::invoke_result_t<Fn&, SqlConnection&, std::decay_t<Args>&...>>
{
    static_assert(std::is_trivially_destructible_v<Fn>,
        "Database::transaction: the function must not own captured values (g++ 12 destroys "
        "such a lambda twice when it is written inside co_await); capture nothing and pass "
        "values as arguments");
    return runJob([fn, ... values = std::forward<Args>(args)](SqlConnection& c) mutable {
        return c.transaction([&](SqlConnection& tx) { return fn(tx, values...); });
    });
}
