/*
 * Runs prepared SQLite statements and turns values between Qt and SQLite types. A statement object
 * either owns its handle or borrows an entry of the connection's cache, and release() finalises
 * the handle or gives it back. Work goes one of two ways: the QVariant calls pass through
 * runToEnd, which binds, steps to the end and resets by itself, while the typed calls leave it to
 * the caller to bind, step, read columns and reset, in that order. Failures surface as SqlError on
 * both ways.
 */
#include "sql_statement.h"

#include "sql_error.h"

#include <QMetaType>
#include <limits>
#include <sqlite3.h>
#include <utility>

namespace {

// Resets the statement however the run ends, so it can be reused and holds no read lock.
class ResetGuard {
public:
    explicit ResetGuard(sqlite3_stmt* stmt)
        : m_stmt(stmt)
    { }
    ~ResetGuard()
    {
        sqlite3_reset(m_stmt);
        // A reset keeps the bound values, so they are cleared separately; otherwise the copies
        // SQLite made of texts and blobs would stay until the next binding.
        sqlite3_clear_bindings(m_stmt);
    }
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;

private:
    sqlite3_stmt* m_stmt;
};

// Call this straight after the failing call: the text comes from the connection, which remembers
// only its latest error.
[[noreturn]] void failStatementCall(sqlite3* db, int code, const QString& what)
{
    const QString text
        = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    throw SqlError(db ? sqlite3_extended_errcode(db) : code, what + QStringLiteral(": ") + text);
}

void checkStatementBind(sqlite3_stmt* statement, int code)
{
    if (code != SQLITE_OK)
        failStatementCall(sqlite3_db_handle(statement), code, QStringLiteral("bind"));
}

QString typeName(const QVariant& value)
{
    const char* name = value.metaType().name();
    return name ? QString::fromLatin1(name) : QStringLiteral("unknown");
}

} // namespace

// m_stmt is read out of m_owned, so m_owned has to be declared before it in the class; members are
// initialised in declaration order.
SqlStatement::SqlStatement(sqlite3* db, SqliteStatementHandle stmt, QString sql)
    : m_db(db)
    , m_owned(std::move(stmt))
    , m_stmt(m_owned.get())
    , m_sql(std::move(sql))
{ }

// Borrows a cache entry. The raw pointer must be taken before `cached` is moved from, and inUse
// keeps SqlConnection::cached from handing the same statement to a second caller or evicting it.
SqlStatement::SqlStatement(sqlite3* db, std::shared_ptr<SqlCachedStatement> cached, QString sql)
    : m_db(db)
    , m_stmt(cached->statement.get())
    , m_cached(std::move(cached))
    , m_sql(std::move(sql))
{
    m_cached->inUse = true;
}

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : m_db(other.m_db)
    , m_owned(std::move(other.m_owned))
    , m_stmt(std::exchange(other.m_stmt, nullptr))
    , m_cached(std::move(other.m_cached))
    , m_sql(std::move(other.m_sql))
{ }

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept
{
    if (this != &other) {
        // The statement held so far goes back to the cache, or is finalised, before its members
        // are overwritten; otherwise its entry would stay marked as in use.
        release();
        m_db = other.m_db;
        m_owned = std::move(other.m_owned);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_cached = std::move(other.m_cached);
        m_sql = std::move(other.m_sql);
    }
    return *this;
}

SqlStatement::~SqlStatement()
{
    release();
}

void SqlStatement::release()
{
    if (!m_cached) {
        m_owned.reset();
    } else if (m_cached->orphaned) {
        // The connection dropped this entry from its cache while it was in use and left the
        // finalising to its user, so it happens here.
        m_cached->statement.reset();
    } else {
        // Ends the statement's read or write and frees its bound texts for the next user.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_cached->inUse = false;
    }
    m_stmt = nullptr;
    m_cached.reset();
}

int SqlStatement::parameterCount() const
{
    return m_stmt ? sqlite3_bind_parameter_count(m_stmt) : 0;
}

// Binds by position and demands an exact count. SQLite reports the largest parameter index, so a
// statement whose only placeholder is ?3 expects three values. A throw partway leaves earlier
// values bound; the guard in runToEnd clears them.
void SqlStatement::bindValues(const QVariantList& params)
{
    sqlite3_stmt* stmt = m_stmt;
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (params.size() != expected) {
        throw SqlError(SQLITE_RANGE,
            QStringLiteral("statement takes %1 value(s), %2 given")
                .arg(expected)
                .arg(params.size()),
            m_sql);
    }

    for (int i = 0; i < expected; ++i) {
        const QVariant& value = params.at(i);
        // SQLite numbers parameters from 1, the list from 0.
        const int index = i + 1;
        int rc = SQLITE_OK;
        const int typeId = value.metaType().id();
        if (!value.isValid() || value.isNull() || typeId == QMetaType::Nullptr) {
            rc = sqlite3_bind_null(stmt, index);
        } else {
            switch (typeId) {
            case QMetaType::Bool:
                rc = sqlite3_bind_int64(stmt, index, value.toBool() ? 1 : 0);
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Char:
            case QMetaType::SChar:
            case QMetaType::UChar:
                rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
                break;
            case QMetaType::ULong:
            case QMetaType::ULongLong: {
                const qulonglong unsignedValue = value.toULongLong();
                // SQLite integers are signed: 9223372036854775807 still fits, while one more would
                // turn negative in the cast below and is refused. The message names the position
                // of the value, not the value.
                if (unsignedValue > qulonglong(std::numeric_limits<qint64>::max())) {
                    throw SqlError(SQLITE_RANGE,
                        QStringLiteral("value %1 does not fit a 64-bit integer").arg(index), m_sql);
                }
                rc = sqlite3_bind_int64(stmt, index, qint64(unsignedValue));
                break;
            }
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(stmt, index, value.toDouble());
                break;
            case QMetaType::QString:
            case QMetaType::QChar: {
                // A null QString has no data pointer, and SQLite binds a null pointer as NULL;
                // an empty text must stay an empty text.
                const QByteArray utf8 = value.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which it must, since utf8
                // is gone before the statement is stepped.
                rc = sqlite3_bind_text64(stmt, index, utf8.isNull() ? "" : utf8.constData(),
                    sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            case QMetaType::QByteArray: {
                const QByteArray bytes = value.toByteArray();
                // An empty array is stored as a blob of length zero, so it stays distinct from
                // NULL.
                rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                                     : sqlite3_bind_blob64(stmt, index, bytes.constData(),
                                         sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
                break;
            }
            default:
                // Enums registered with Qt have type ids of their own and match no case above;
                // they are stored as their integer value.
                if (value.metaType().flags() & QMetaType::IsEnumeration) {
                    rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
                    break;
                }
                throw SqlError(SQLITE_MISMATCH,
                    QStringLiteral("value %1 has a type that cannot be stored: %2")
                        .arg(index)
                        .arg(typeName(value)),
                    m_sql);
            }
        }
        if (rc != SQLITE_OK)
            throw SqlError::fromConnection(m_db, rc, m_sql);
    }
}

// The type follows the stored value, not the declared column, so a bool bound as 1 comes back as a
// qint64. NULL becomes an invalid QVariant.
QVariant SqlStatement::columnValue(int column) const
{
    sqlite3_stmt* stmt = m_stmt;
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        const int size = sqlite3_column_bytes(stmt, column);
        // SQLite returns a null pointer for a blob of length zero; the result is then an empty but
        // non-null array.
        return QVariant(data ? QByteArray(data, size) : QByteArray(""));
    }
    default:
        return QVariant();
    }
}

// The shared loop behind execute, query, queryRows, queryValue and forEachRow. `onRow` sees the
// statement positioned on a row and must not step or reset it.
template<typename OnRow> void SqlStatement::runToEnd(const QVariantList& params, OnRow&& onRow)
{
    // SQL of only blanks or comments prepares to no statement at all; running it does nothing, but
    // values given for it are an error.
    if (!m_stmt) {
        if (!params.isEmpty())
            throw SqlError(SQLITE_RANGE, QStringLiteral("empty statement takes no values"), m_sql);
        return;
    }
    sqlite3_stmt* stmt = m_stmt;
    // Set up before binding, so that a refused value, a failed step or an exception from onRow
    // also leaves the statement reset. The error below is built before the guard runs and so still
    // finds the connection's message.
    ResetGuard guard(stmt);
    bindValues(params);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            onRow(stmt);
            continue;
        }
        if (rc == SQLITE_DONE)
            return;
        throw SqlError::fromConnection(m_db, rc, m_sql);
    }
}

void SqlStatement::execute(const QVariantList& params)
{
    runToEnd(params, [](sqlite3_stmt*) {});
}

// Rows are maps keyed by column name, so of columns sharing a name the last one wins: SELECT 1 AS
// n, 2 AS n gives only n = 2. Use queryRows where names may repeat.
SqlRows SqlStatement::query(const QVariantList& params)
{
    SqlRows rows;
    QStringList names;
    runToEnd(params, [&](sqlite3_stmt* stmt) {
        const int count = sqlite3_column_count(stmt);
        if (names.isEmpty()) {
            names.reserve(count);
            for (int c = 0; c < count; ++c)
                names.append(QString::fromUtf8(sqlite3_column_name(stmt, c)));
        }
        QVariantMap row;
        for (int c = 0; c < count; ++c)
            row.insert(names.at(c), columnValue(c));
        rows.append(std::move(row));
    });
    return rows;
}

QList<QVariantList> SqlStatement::queryRows(const QVariantList& params)
{
    QList<QVariantList> rows;
    runToEnd(params, [&](sqlite3_stmt* stmt) {
        const int count = sqlite3_column_count(stmt);
        QVariantList row;
        row.reserve(count);
        for (int c = 0; c < count; ++c)
            row.append(columnValue(c));
        rows.append(std::move(row));
    });
    return rows;
}

// Takes the first column of the first row, yet steps through the rest, so a later failure is still
// thrown. No row and a NULL value both give an invalid QVariant.
QVariant SqlStatement::queryValue(const QVariantList& params)
{
    QVariant first;
    bool seen = false;
    runToEnd(params, [&](sqlite3_stmt* stmt) {
        if (!seen && sqlite3_column_count(stmt) > 0)
            first = columnValue(0);
        seen = true;
    });
    return first;
}

void SqlStatement::forEachRow(
    const QVariantList& params, const std::function<void(const QVariantList&)>& row)
{
    QVariantList values;
    runToEnd(params, [&](sqlite3_stmt* stmt) {
        const int count = sqlite3_column_count(stmt);
        values.clear();
        values.reserve(count);
        for (int c = 0; c < count; ++c)
            values.append(columnValue(c));
        // The list is refilled for the next row, so the callback must copy what it wants to keep.
        row(values);
    });
}

// The typed overloads take an index from 1 and need a statement not yet stepped, or one reset
// since; SQLite refuses to bind in the middle of a run.
void SqlStatement::bind(int index, std::nullptr_t)
{
    checkStatementBind(m_stmt, sqlite3_bind_null(m_stmt, index));
}

void SqlStatement::bind(int index, qint64 value)
{
    checkStatementBind(m_stmt, sqlite3_bind_int64(m_stmt, index, value));
}

void SqlStatement::bind(int index, double value)
{
    checkStatementBind(m_stmt, sqlite3_bind_double(m_stmt, index, value));
}

void SqlStatement::bind(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    checkStatementBind(m_stmt,
        sqlite3_bind_text64(m_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
            SQLITE_TRANSIENT, SQLITE_UTF8));
}

void SqlStatement::bind(int index, const QByteArray& blob)
{
    checkStatementBind(m_stmt,
        sqlite3_bind_blob64(
            m_stmt, index, blob.constData(), sqlite3_uint64(blob.size()), SQLITE_TRANSIENT));
}

// True while a row is ready to read, false at the end. Do not step again after false without a
// reset: SQLite would start the statement over.
bool SqlStatement::step()
{
    const int code = sqlite3_step(m_stmt);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    failStatementCall(sqlite3_db_handle(m_stmt), code, QStringLiteral("step"));
}

// Discards the rows and does not reset; the bindings stay until reset() or release().
void SqlStatement::run()
{
    while (step()) { }
}

void SqlStatement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

bool SqlStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 SqlStatement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double SqlStatement::columnDouble(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

// NULL gives a null QString; columnOptionalText tells it apart from an empty text. The text is
// fetched before its size, so that the size counts UTF-8 bytes.
QString SqlStatement::columnText(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column));
}

std::optional<QString> SqlStatement::columnOptionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return columnText(column);
}

// NULL and a blob of length zero look the same here, as SQLite returns a null pointer for both;
// ask isNull first where it matters.
QByteArray SqlStatement::columnBlob(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
}

// Ask for the type before reading the column as something else: after a conversion SQLite no
// longer defines what type it reports.
bool SqlStatement::isBlob(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_BLOB;
}

bool SqlStatement::isInteger(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER;
}

// Counts UTF-8 bytes, not characters: "é" is 2, and the integer 1234 is 4 once converted to text.
qsizetype SqlStatement::columnTextBytes(int column) const
{
    if (isNull(column))
        return 0;
    // The text must be asked for first: a blob's size is otherwise its size as a blob.
    sqlite3_column_text(m_stmt, column);
    return sqlite3_column_bytes(m_stmt, column);
}

// Ignores ASCII case and returns the first match, counted from 0 as the column readers expect; -1
// when no column has the name.
int SqlStatement::columnIndex(const char* name) const
{
    const int count = sqlite3_column_count(m_stmt);
    for (int i = 0; i < count; ++i) {
        if (sqlite3_stricmp(sqlite3_column_name(m_stmt, i), name) == 0)
            return i;
    }
    return -1;
}
