/*
 * Checks that PendingOpen runs its options factory and the database open once and hands the
 * outcome, a database or an error, to the callers that share it. The tests count factory calls and
 * open callbacks, and two of them read the captured log to see how often a failure was reported.
 * Calling open() starts the work and runTask() drives the event loop until a task ends, so a task
 * started early and run later stands for a second caller.
 */
#include "core/db/pending_open.h"
#include "platform/sqlite/sql_error.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct Counters {
    int factoryCalls = 0; // UI thread
    std::atomic<int> configured {0}; // worker thread
};

// Both lambdas hold their own shared pointer, so the counters live as long as some copy of the
// factory or its options does.
PendingOpen::OptionsFactory countingFactory(QString path, std::shared_ptr<Counters> counters)
{
    return [path, counters] {
        ++counters->factoryCalls;
        return DatabaseOpenOptions {.path = path,
            .version = 1,
            .configure = [counters](SqlConnection&) { ++counters->configured; },
            .create
            = [](SqlConnection& c,
                  int) { c.execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY)")); }};
    };
}

TEST(PendingOpen, ConcurrentFirstCallersShareOneOpen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto counters = std::make_shared<Counters>();
    PendingOpen pending(countingFactory(dir.filePath(QStringLiteral("x.db")), counters));

    // Both start before either result can arrive (results come through the event loop).
    QCoro::Task<Database> first = pending.open();
    QCoro::Task<Database> second = pending.open();
    EXPECT_FALSE(pending.isOpen());
    const Database a = runTask(std::move(first));
    const Database b = runTask(std::move(second));
    EXPECT_TRUE(a.isValid());
    EXPECT_EQ(a, b);
    EXPECT_TRUE(pending.isOpen());

    // Later callers get the open database without another open.
    const Database c = runTask(pending.open());
    EXPECT_EQ(c, a);
    EXPECT_EQ(counters->factoryCalls, 1);
    // A count of one here also rules out a second open behind a single factory call.
    EXPECT_EQ(counters->configured, 1);
}

TEST(PendingOpen, FailedOpenStaysFailedWithTheSameError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder where the file should be: SQLite cannot open it.
    const QString path = dir.filePath(QStringLiteral("taken.db"));
    ASSERT_TRUE(QDir().mkpath(path));
    auto counters = std::make_shared<Counters>();
    PendingOpen pending(countingFactory(path, counters));

    LogCapture log;
    // Returns the error as a value so that the first and the later one can be compared. An open
    // that succeeds is recorded as a test failure, and the error built afterwards only satisfies
    // the return type.
    const auto failure = [&]() -> SqlError {
        try {
            runTask(pending.open());
        } catch (const SqlError& error) {
            return error;
        }
        ADD_FAILURE() << "the open succeeded";
        return SqlError(0, {});
    };
    // Started first but awaited last: the call inside failure() joins the attempt this one began.
    QCoro::Task<Database> concurrent = pending.open();
    const SqlError firstError = failure();
    EXPECT_THROW(runTask(std::move(concurrent)), SqlError);
    EXPECT_TRUE(pending.hasFailed());

    // Even with the cause gone, nothing is tried again in this process.
    ASSERT_TRUE(QDir(path).removeRecursively());
    const SqlError laterError = failure();
    EXPECT_EQ(laterError.message(), firstError.message());
    EXPECT_EQ(laterError.extendedCode(), firstError.extendedCode());
    EXPECT_EQ(counters->factoryCalls, 1);
    // An open that reached SQLite and succeeded would have left a file here.
    EXPECT_FALSE(QFile::exists(path));

    const QStringList lines = log.warnings();
    // Three calls failed but one attempt ran, hence one warning. The assertion stops the test,
    // since lines[0] needs an entry.
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(path)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(firstError.message())) << lines[0].toStdString();
}

TEST(PendingOpen, FailingStepIsNotRetried)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto creates = std::make_shared<std::atomic<int>>(0);
    // The path is usable here, so the error comes from the create callback, not from opening the
    // file.
    PendingOpen pending([path = dir.filePath(QStringLiteral("x.db")), creates] {
        return DatabaseOpenOptions {
            .path = path, .version = 7, .create = [creates](SqlConnection&, int) {
                ++*creates;
                throw SqlError(1, QStringLiteral("schema broken"));
            }};
    });
    LogCapture log;
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            runTask(pending.open());
            ADD_FAILURE() << "the open succeeded";
        } catch (const SqlError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("schema broken"));
        }
    }
    EXPECT_EQ(*creates, 1);
    EXPECT_EQ(log.warnings().size(), 1);
}

TEST(PendingOpen, RetryingOpenTriesAgainAfterAFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("taken.db"));
    ASSERT_TRUE(QDir().mkpath(path));
    auto counters = std::make_shared<Counters>();
    PendingOpen pending(countingFactory(path, counters), PendingOpen::AfterFailure::retry);
    LogCapture log;

    // Callers that shared the failed attempt all see its error; only one attempt ran.
    QCoro::Task<Database> concurrent = pending.open();
    EXPECT_THROW(runTask(pending.open()), SqlError);
    EXPECT_THROW(runTask(std::move(concurrent)), SqlError);
    EXPECT_EQ(counters->factoryCalls, 1);

    // With the cause gone, the next use opens the file.
    ASSERT_TRUE(QDir(path).removeRecursively());
    const Database db = runTask(pending.open());
    EXPECT_TRUE(db.isValid());
    // One failed attempt plus one good one. The success is then kept as in the default mode, so
    // the next open() leaves the count at 2.
    EXPECT_EQ(counters->factoryCalls, 2);
    EXPECT_EQ(runTask(pending.open()), db);
    EXPECT_EQ(counters->factoryCalls, 2);
}

} // namespace
