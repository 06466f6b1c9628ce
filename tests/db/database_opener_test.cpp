/*
 * Tests opening a database file: which schema step runs for the version stored in it, what a
 * failing step leaves behind, and which permissions files and folders get. A test prepares a file
 * through a plain SqlConnection, opens it through DatabaseOpener with hooks that record or throw,
 * and then looks at the result through the database or a fresh connection. The hooks get the
 * connection to work on, and their work shares one transaction with the version stamp, so a
 * failure undoes both.
 */
#include "core/db/database_opener.h"
#include "platform/sqlite/sql_connection.h"
#include "platform/sqlite/sql_error.h"
#include "support/file_modes.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

namespace {

constexpr int kTarget = 5;

// A file with one table of data and the given stored schema version.
void writeFileAtVersion(const QString& path, int storedVersion)
{
    // The connection is local, so it is closed on return and the file is free for the opener under
    // test.
    SqlConnection c = SqlConnection::open(path);
    c.execute(QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL)"));
    c.execute(QStringLiteral("INSERT INTO notes (body) VALUES ('original')"));
    c.setUserVersion(storedVersion);
}

// What the hooks saw. The members are atomic because the hooks run on the database worker while
// the test reads from its own thread. The -1 means that the step did not run, which a real version
// cannot be confused with.
struct StepLog {
    std::atomic<int> configured {0};
    std::atomic<int> created {0};
    std::atomic<int> createdWith {-1};
    std::atomic<int> upgraded {0};
    std::atomic<int> upgradedFrom {-1};
    std::atomic<int> upgradedTo {-1};
};

// Builds options whose hooks write into the given log by reference, so the log must outlive the
// open.
DatabaseOpenOptions recordingOptions(const QString& path, StepLog& log)
{
    return {.path = path,
        .version = kTarget,
        .configure = [&log](SqlConnection&) { ++log.configured; },
        .create =
            [&log](SqlConnection& c, int version) {
                ++log.created;
                log.createdWith = version;
                c.execute(QStringLiteral("CREATE TABLE fresh (id INTEGER PRIMARY KEY)"));
            },
        .upgrade =
            [&log](SqlConnection&, int from, int to) {
                ++log.upgraded;
                log.upgradedFrom = from;
                log.upgradedTo = to;
            }};
}

// One row of the version table: the version stored beforehand, where 0 means that no file is
// written, and how often create and upgrade are expected to run.
struct DispatchCase {
    const char* name;
    int stored;
    int created;
    int upgraded;
};

void PrintTo(const DispatchCase& row, std::ostream* os)
{
    *os << row.name;
}

class OpenDispatch : public ::testing::TestWithParam<DispatchCase> { };

TEST_P(OpenDispatch, StoredVersionPicksTheStepAndTheTargetIsStored)
{
    const DispatchCase& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("x.db"));
    if (row.stored > 0)
        writeFileAtVersion(path, row.stored);

    StepLog log;
    const Database db = runTask(DatabaseOpener::open(recordingOptions(path, log)));
    // Configuring belongs to the connection and not to the schema, so it happens once whichever
    // step is picked, even when none is.
    EXPECT_EQ(log.configured, 1);
    EXPECT_EQ(log.created, row.created);
    EXPECT_EQ(log.upgraded, row.upgraded);
    if (row.created) {
        EXPECT_EQ(log.createdWith, kTarget);
    }
    if (row.upgraded) {
        EXPECT_EQ(log.upgradedFrom, row.stored);
        EXPECT_EQ(log.upgradedTo, kTarget);
    }
    // Read back through the database, as the steps in this test do not set the version themselves;
    // the opener does.
    EXPECT_EQ(runTask(db.run([](SqlConnection& c) { return c.userVersion(); })), kTarget);
}

// The last row stores version 6 against a target of 5: neither step runs, yet the file is stamped
// 5 afterwards.
INSTANTIATE_TEST_SUITE_P(Versions, OpenDispatch,
    ::testing::Values(DispatchCase {"new_file_is_created", 0, 1, 0},
        DispatchCase {"version_1_is_upgraded", 1, 0, 1},
        DispatchCase {"version_3_is_upgraded", 3, 0, 1},
        DispatchCase {"target_version_is_left_alone", kTarget, 0, 0},
        DispatchCase {"newer_file_is_stamped_with_target", kTarget + 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseOpener, ForeignKeysAreOnSoDeletesCascade)
{
    // SQLite leaves foreign keys off unless a connection turns them on. No configure hook is given
    // here, so the opener itself must do it.
    const Database db = runTask(DatabaseOpener::open(
        {.path = QStringLiteral(":memory:"), .create = [](SqlConnection& c, int) {
             c.executeScript(QStringLiteral(
                 "CREATE TABLE parents (id INTEGER PRIMARY KEY);"
                 "CREATE TABLE children (id INTEGER PRIMARY KEY,"
                 " parent_id INTEGER NOT NULL REFERENCES parents(id) ON DELETE CASCADE);"));
         }}));
    const qint64 left = runTask(db.run([](SqlConnection& c) {
        c.execute(QStringLiteral("INSERT INTO parents (id) VALUES (1), (2)"));
        c.execute(QStringLiteral("INSERT INTO children (parent_id) VALUES (1), (1), (2)"));
        c.execute(QStringLiteral("DELETE FROM parents WHERE id = ?"), {1});
        return c.queryValue(QStringLiteral("SELECT count(*) FROM children")).toLongLong();
    }));
    // Of three children two belonged to parent 1 and went with it. With foreign keys off the count
    // would be 3.
    EXPECT_EQ(left, 1);
    // And an orphan cannot be written at all.
    EXPECT_THROW(
        runTask(db.execute(QStringLiteral("INSERT INTO children (parent_id) VALUES (?)"), 99)),
        SqlError);
}

TEST(DatabaseOpener, FailingUpgradeRollsBackDataAndVersionAndClosesTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("x.db"));
    writeFileAtVersion(path, 2);

    LogCapture log;
    DatabaseOpenOptions options {.path = path,
        .version = kTarget,
        .upgrade =
            [](SqlConnection& c, int, int) {
                c.execute(QStringLiteral("UPDATE notes SET body = 'rewritten'"));
                // A pass's own batch transaction joins the open's one.
                c.transaction([](SqlConnection& tx) {
                    tx.execute(QStringLiteral("INSERT INTO notes (body) VALUES ('added')"));
                });
                // Fails last on purpose, when there is already an update and a joined inner
                // transaction to undo.
                c.execute(QStringLiteral("UPDATE missing_table SET x = 1"));
            },
        .logPrefix = QStringLiteral("[notes] ")};
    try {
        runTask(DatabaseOpener::open(options));
        FAIL() << "the open succeeded";
    } catch (const SqlError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("missing_table"))) << error.what();
    }

    // Another connection can take the file exclusively: the failed one let go of it.
    SqlConnection check = SqlConnection::open(path);
    // This fails with a busy or locked error while another connection still holds a lock on the
    // file.
    check.execute(QStringLiteral("BEGIN EXCLUSIVE"));
    check.execute(QStringLiteral("COMMIT"));
    EXPECT_EQ(check.userVersion(), 2);
    // A single unchanged row proves both undone: the rewrite, and the insert of the inner
    // transaction, which would have survived had that one committed by itself.
    EXPECT_EQ(check.queryRows(QStringLiteral("SELECT body FROM notes")),
        (QList<QVariantList> {{QStringLiteral("original")}}));

    const QStringList lines = log.warnings();
    // One failure gives one warning, carrying the prefix, the path and the database's own text, so
    // that the log alone tells which file is affected.
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[notes] "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(path));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("no such table: missing_table")));
}

TEST(DatabaseOpener, FailingCreateLeavesANewFileWithoutSchema)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("x.db"));
    LogCapture log;
    EXPECT_THROW(runTask(DatabaseOpener::open({.path = path,
                     .version = 3,
                     .create =
                         [](SqlConnection& c, int) {
                             // SQLite runs CREATE TABLE inside transactions too, so the rollback
                             // removes this table.
                             c.execute(QStringLiteral("CREATE TABLE a (id INTEGER)"));
                             throw std::runtime_error("second table failed");
                         }})),
        std::runtime_error);
    SqlConnection check = SqlConnection::open(path);
    // Version 0 is what a new file has, so a later open will run the create step again instead of
    // taking the file for finished.
    EXPECT_EQ(check.userVersion(), 0);
    EXPECT_EQ(check.queryValue(QStringLiteral("SELECT count(*) FROM sqlite_schema")),
        QVariant(qint64(0)));
    EXPECT_EQ(log.warnings().size(), 1);
}

TEST(DatabaseOpener, CreatesMissingParentFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a/b/orlinde/x.db"));
    // Neither step is given here, and the target version is stored all the same.
    const Database db = runTask(DatabaseOpener::open({.path = path, .version = 2}));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(db.path(), path);
    EXPECT_EQ(runTask(db.run([](SqlConnection& c) { return c.userVersion(); })), 2);
}

// The databases hold the user's own data: nobody else on the machine may read them.
TEST(DatabaseOpener, FoldersAndFilesItCreatesAreOwnerOnly)
{
    // Declared before the folder is made, because the umask takes effect when a file or folder is
    // created.
    ScopedUmask usual;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a/orlinde/x.db"));
    // WAL mode is asked for so that the -wal and -shm files appear beside the database; they hold
    // the same user data and need the same protection.
    DatabaseOpenOptions options {.path = path,
        .version = 1,
        .configure
        = [](SqlConnection& c) { c.queryValue(QStringLiteral("PRAGMA journal_mode = WAL")); },
        .create
        = [](SqlConnection& c,
              int) { c.execute(QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY)")); }};
    // The handle has to stay open until the checks are done, since SQLite removes both side files
    // when the last connection closes cleanly.
    const Database db = runTask(DatabaseOpener::open(std::move(options)));
    runTask(db.run([](SqlConnection& c) {
        c.execute(QStringLiteral("INSERT INTO notes DEFAULT VALUES"));
        return 0;
    }));

    // Both levels that had to be created are checked, not just the innermost one.
    EXPECT_EQ(fileMode(dir.filePath("a")), 0700);
    EXPECT_EQ(fileMode(dir.filePath("a/orlinde")), 0700);
    EXPECT_EQ(fileMode(path), 0600);
    ASSERT_TRUE(QFile::exists(path + "-wal"));
    EXPECT_EQ(fileMode(path + "-wal"), 0600);
    EXPECT_EQ(fileMode(path + "-shm"), 0600);
}

TEST(DatabaseOpener, FilesOfAnOlderInstallAreNarrowedOnOpen)
{
    ScopedUmask usual;
    struct Case {
        const char* name;
        // Decides whether the open may narrow the folder. A folder that is not the program's own
        // may be shared with others and keeps its mode; the database file is narrowed in both
        // cases.
        bool ownsFolder;
        int folderAfter;
    };
    const Case cases[] = {
        {"the program's data folder", true, 0700},
        {"a folder the program was pointed at", false, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("orlinde"));
        ASSERT_TRUE(QDir().mkpath(folder));
        // Sets the wide modes explicitly, here and on the file below, so the test does not depend
        // on the umask.
        ASSERT_TRUE(setFileMode(folder, 0755));
        const QString path = folder + QStringLiteral("/x.db");
        writeFileAtVersion(path, 1);
        ASSERT_TRUE(setFileMode(path, 0644));

        // The stored version already equals the target, so the narrowing cannot depend on a create
        // or upgrade step.
        DatabaseOpenOptions options {.path = path, .version = 1};
        options.ownsFolder = c.ownsFolder;
        const Database db = runTask(DatabaseOpener::open(std::move(options)));
        EXPECT_EQ(fileMode(path), 0600);
        EXPECT_EQ(fileMode(folder), c.folderAfter);
        EXPECT_EQ(runTask(db.run([](SqlConnection& conn) {
            return conn.queryValue(QStringLiteral("SELECT body FROM notes")).toString();
        })),
            QStringLiteral("original"))
            << "the data stays";
    }
}

} // namespace
