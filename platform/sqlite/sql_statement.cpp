#include "sql_statement.h"

#include "sql_error.h"

#include <QMetaType>
#include <limits>
#include <sqlite3.h>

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
        sqlite3_clear_bindings(m_stmt);
    }
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;

private:
    sqlite3_stmt* m_stmt;
};

QString typeName(const QVariant& value)
{
    const char* name = value.metaType().name();
    return name ? QString::fromLatin1(name) : QStringLiteral("unknown");
}

} // namespace

SqlStatement::SqlStatement(sqlite3* db, SqliteStatementHandle stmt, QString sql)
    : m_db(db)
    , m_stmt(std::move(stmt))
    , m_sql(std::move(sql))
{ }

int SqlStatement::parameterCount() const
{
    return m_stmt ? sqlite3_bind_parameter_count(m_stmt.get()) : 0;
}

void SqlStatement::bind(const QVariantList& params)
{
    sqlite3_stmt* stmt = m_stmt.get();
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
                rc = sqlite3_bind_text64(stmt, index, utf8.isNull() ? "" : utf8.constData(),
                    sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            case QMetaType::QByteArray: {
                const QByteArray bytes = value.toByteArray();
                rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                                     : sqlite3_bind_blob64(stmt, index, bytes.constData(),
                                         sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
                break;
            }
            default:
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

QVariant SqlStatement::columnValue(int column) const
{
    sqlite3_stmt* stmt = m_stmt.get();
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
        return QVariant(data ? QByteArray(data, size) : QByteArray(""));
    }
    default:
        return QVariant();
    }
}

template<typename OnRow> void SqlStatement::run(const QVariantList& params, OnRow&& onRow)
{
    if (!m_stmt) {
        if (!params.isEmpty())
            throw SqlError(SQLITE_RANGE, QStringLiteral("empty statement takes no values"), m_sql);
        return;
    }
    sqlite3_stmt* stmt = m_stmt.get();
    ResetGuard guard(stmt);
    bind(params);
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
    run(params, [](sqlite3_stmt*) {});
}

SqlRows SqlStatement::query(const QVariantList& params)
{
    SqlRows rows;
    QStringList names;
    run(params, [&](sqlite3_stmt* stmt) {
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
    run(params, [&](sqlite3_stmt* stmt) {
        const int count = sqlite3_column_count(stmt);
        QVariantList row;
        row.reserve(count);
        for (int c = 0; c < count; ++c)
            row.append(columnValue(c));
        rows.append(std::move(row));
    });
    return rows;
}

QVariant SqlStatement::queryValue(const QVariantList& params)
{
    QVariant first;
    bool seen = false;
    run(params, [&](sqlite3_stmt* stmt) {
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
    run(params, [&](sqlite3_stmt* stmt) {
        const int count = sqlite3_column_count(stmt);
        values.clear();
        values.reserve(count);
        for (int c = 0; c < count; ++c)
            values.append(columnValue(c));
        row(values);
    });
}
