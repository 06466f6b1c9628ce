/*
 * Checks when an event log deletes old records and what it lists meanwhile. A helper holds a store
 * with a log over it, adds numbered records, and reads both the listed names and the row count of
 * the table, because the two may differ between trims.
 */
#include "service/admin/event_log.h"
#include "service/store/service_store.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace {

struct Log {
    explicit Log(int keep)
        : log(store, nullptr, keep)
    { }
    void add(int count)
    {
        for (int i = 0; i < count; ++i)
            log.append(service::LogEntry {.category = QStringLiteral("api_call"),
                .name = QStringLiteral("e%1").arg(++added)});
    }
    QStringList listed()
    {
        QStringList names;
        for (const QJsonValue& event : log.newest(service::EventLog::kMaxListed))
            names.append(event.toObject()["name"].toString());
        return names;
    }
    qint64 rows()
    {
        auto count
            = store.database().statement(QStringLiteral("SELECT COUNT(*) FROM client_events"));
        count.step();
        return count.columnInt64(0);
    }

    // Declared before log, because members are built in this order and log is constructed from
    // store.
    service::ServiceStore store {QString()};
    service::EventLog log;
    int added = 0;
};

TEST(EventLogTrim, OldRecordsGoInBatchesButAreNeverListed)
{
    // 32 kept: the stale ones go once more than two have gathered.
    Log log(32);
    log.add(34);
    EXPECT_EQ(log.rows(), 34);
    EXPECT_EQ(log.listed().size(), 32);
    EXPECT_EQ(log.listed().first(), "e34");
    EXPECT_EQ(log.listed().last(), "e3");
    // The 35th row makes three stale ones, so all three go at once.
    log.add(1);
    EXPECT_EQ(log.rows(), 32);
    EXPECT_EQ(log.listed().last(), "e4");

    // A log reopened over a file that holds more than it keeps trims on its first record.
    service::EventLog reopened(log.store, nullptr, 8);
    // 32 rows and the new one make 33, which are cut to 8.
    reopened.append(service::LogEntry {.category = "api_call", .name = "late"});
    EXPECT_EQ(log.rows(), 8);
}

TEST(EventLogTrim, ASmallLogKeepsExactlyItsNewest)
{
    Log log(3);
    log.add(5);
    EXPECT_EQ(log.rows(), 3);
    EXPECT_EQ(log.listed(), QStringList({"e5", "e4", "e3"}));
}

} // namespace
