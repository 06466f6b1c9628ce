#pragma once

class SqlConnection;

enum class TransactionMode { deferred, immediate, exclusive };

// BEGIN on construction, COMMIT on commit(), ROLLBACK when it goes out of scope uncommitted
// (an exception unwinding through it included). Opened while another transaction runs, it
// joins that one through a savepoint: its work commits with the outer transaction, and a
// failure inside rolls back only its own part before the error travels on.
class SqlTransaction {
public:
    explicit SqlTransaction(
        SqlConnection& connection, TransactionMode mode = TransactionMode::immediate);
    ~SqlTransaction();

    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    void commit();
    void rollback();
    bool isNested() const noexcept { return m_nested; }
    bool isActive() const noexcept { return m_active; }

private:
    SqlConnection& m_connection;
    bool m_nested = false;
    bool m_active = false;
};
