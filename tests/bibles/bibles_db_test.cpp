/*
 * Checks what opening the Bible database does to a new, old, newer, damaged or unreadable file.
 * The upgrade tests write a file stamped with a chosen version, let that connection close, start a
 * LogCapture and then call openDb(), which brings the file to schema version 7. Which text passes
 * ran is judged from the log lines, and their effect from the stored verses. The result of the
 * open is shared: later calls get the same database or the same failure, so a file must be
 * prepared before a test's first openDb().
 */
#include "bibles_test_support.h"
#include "features/bibles/data/bibles_db.h"
#include "platform/sqlite/sql_connection.h"
#include "platform/sqlite/sql_error.h"
#include "support/qt_printers.h"
#include "support/task_runner.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString kSanitiseDone = QStringLiteral("[bibles] verse-text sanitiser upgrade complete");
// The colon keeps this prefix from matching the "spillover repair v7" line of the later pass, so a
// line counts for one marker only.
const QString kSpillover = QStringLiteral("[bibles] spillover repair: ");
const QString kNcv = QStringLiteral("[bibles] NCV overrides applied");
const QString kApparatus = QStringLiteral("[bibles] apparatus re-sanitise complete");
const QString kBroad = QStringLiteral("[bibles] spillover repair v7 (broadened)");

// Finds the verse by abbreviation, not by version id, so the abbreviation should stand under one
// source only in the file being tested.
QString textOf(
    const Database& db, const QString& abbreviation, const QString& book, int chapter, int verse)
{
    return runTask(db.queryValue(QStringLiteral("SELECT content FROM bible_verses v "
                                                "JOIN bible_versions b ON b.id = v.version_id "
                                                "WHERE b.abbreviation = ? AND book = ? "
                                                "AND chapter = ? AND verse = ?"),
                       abbreviation, book, chapter, verse))
        .toString();
}

// The closing (or, for the NCV pass, per-version) line of each pass that ran, in order.
QStringList passesRun(const LogCapture& log)
{
    // Lines that match no marker, such as the per-version counts, are left out. The rest keep the
    // log's order, so comparing the lists also checks the order of the passes.
    QStringList passes;
    for (const QString& line : log.lines()) {
        for (const QString& marker : {kSanitiseDone, kSpillover, kNcv, kApparatus, kBroad}) {
            if (line.startsWith(marker))
                passes.append(marker);
        }
    }
    return passes;
}

TEST_F(BiblesDbTest, ANewFileGetsTheSchemaOfVersionSevenAndNoPass)
{
    LogCapture log;
    const Database db = openDb();
    EXPECT_EQ(runTask(db.queryValue(QStringLiteral("PRAGMA user_version"))).toInt(), 7);
    EXPECT_TRUE(QFile::exists(path));

    QStringList columns;
    for (const QVariantMap& row :
        runTask(db.query(QStringLiteral("PRAGMA table_info(bible_verses)"))))
        columns.append(row.value(QStringLiteral("name")).toString());
    EXPECT_EQ(columns, QStringList({"id", "version_id", "book", "chapter", "verse", "content"}));
    QStringList indexes;
    // The name filter leaves out the indexes SQLite makes by itself, whose names start with
    // sqlite_autoindex_.
    for (const QVariantMap& row :
        runTask(db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                        "name LIKE 'idx_%' ORDER BY name"))))
        indexes.append(row.value(QStringLiteral("name")).toString());
    EXPECT_EQ(indexes,
        QStringList({"idx_bible_verses_book_chapter", "idx_bible_verses_lookup",
            "idx_bible_versions_abbrev_source"}));
    EXPECT_TRUE(passesRun(log).isEmpty());

    // Every user gets the one open database.
    EXPECT_TRUE(openDb() == db);
}

// A second verse at the same version, book, chapter and number overwrites the first. Deleting a
// version takes its verses along, so only the NIV verse is counted afterwards.
TEST_F(BiblesDbTest, VersesGoWithTheirVersionAndASecondWriteReplaces)
{
    const qint64 kjv = addVersion(QStringLiteral("KJV"), QStringLiteral("bundled"));
    const qint64 other = addVersion(QStringLiteral("NIV"));
    addVerse(kjv, QStringLiteral("John"), 3, 16, QStringLiteral("first"));
    addVerse(kjv, QStringLiteral("John"), 3, 16, QStringLiteral("second"));
    addVerse(other, QStringLiteral("John"), 3, 16, QStringLiteral("kept"));
    const Database db = openDb();
    EXPECT_EQ(textOf(db, QStringLiteral("KJV"), QStringLiteral("John"), 3, 16), "second");

    runTask(db.execute(QStringLiteral("DELETE FROM bible_versions WHERE id = ?"), kjv));
    EXPECT_EQ(
        runTask(db.queryValue(QStringLiteral("SELECT COUNT(*) FROM bible_verses"))).toInt(), 1);

    // One abbreviation per source, but the same one in another source is fine.
    EXPECT_NO_THROW(addVersion(QStringLiteral("NIV"), QStringLiteral("bundled")));
    EXPECT_THROW(addVersion(QStringLiteral("NIV")), SqlError);
}

struct UpgradeCase {
    int version;
    QStringList passes;
};

// googletest finds this by argument-dependent lookup and prints the version in place of the
// struct's raw bytes.
void PrintTo(const UpgradeCase& c, std::ostream* os)
{
    *os << "version " << c.version;
}

class UpgradeTable : public BiblesDbTest, public testing::WithParamInterface<UpgradeCase> { };

TEST_P(UpgradeTable, RunsExactlyThePassesTheFileNeeds)
{
    const UpgradeCase& c = GetParam();
    {
        // The inner scope closes this connection before openDb() opens the same file.
        SqlConnection old = createFileAtVersion(path, c.version);
        old.executeScript(QStringLiteral(
            "INSERT INTO bible_versions VALUES (1, 'New Century', 'NCV', 1987, 'easyworship', 0);"
            "INSERT INTO bible_versions VALUES (2, 'Douay-Rheims', 'DRV', 1899, 'easyworship', 0);"
            "INSERT INTO bible_versions VALUES (3, 'King James', 'KJV', 1611, 'bundled', 0);"
            "INSERT INTO bible_verses VALUES (1, 1, 'Luke', 4, 18, '{The Spirit} of the Lord');"
            "INSERT INTO bible_verses VALUES (2, 1, 'John', 1, 1, '{In} the beginning');"
            "INSERT INTO bible_verses VALUES (3, 2, 'John', 1, 1, '1 In the beginning');"
            "INSERT INTO bible_verses VALUES (4, 3, 'John', 1, 4, 'the light of the worl');"
            "INSERT INTO bible_verses VALUES (5, 3, 'John', 1, 5, 'd then it shone');"
            "INSERT INTO bible_verses VALUES (6, 3, 'John', 1, 6, '  unchanged  ');"));
    }
    LogCapture log;
    const Database db = openDb();
    EXPECT_EQ(passesRun(log), c.passes);
    EXPECT_EQ(runTask(db.queryValue(QStringLiteral("PRAGMA user_version"))).toInt(), 7);

    // The flags tell which old stamps still get a repair: below 7 for the word split across two
    // KJV verses, below 6 for the NCV and DRV text. Comparing with == against a flag checks both
    // directions, so a file at version 6 must keep "{In} the beginning" while its "worl" still
    // becomes "world".
    const bool repaired = c.version < 7;
    const bool ncvCleaned = c.version < 6;
    EXPECT_EQ(textOf(db, "NCV", "John", 1, 1) == "In the beginning", ncvCleaned);
    EXPECT_EQ(textOf(db, "DRV", "John", 1, 1) == "In the beginning", c.version < 6);
    EXPECT_EQ(
        textOf(db, "NCV", "Luke", 4, 18).startsWith(QString::fromUtf16(u"\u201CThe Lord has put")),
        ncvCleaned);
    // "d then" is left by the first spillover pass and repaired by the broadened one.
    EXPECT_EQ(textOf(db, "KJV", "John", 1, 4) == "the light of the world", repaired);
    EXPECT_EQ(textOf(db, "KJV", "John", 1, 5) == "then it shone", repaired);
    // A KJV verse never changes: the sanitiser has no rule for it.
    EXPECT_EQ(textOf(db, "KJV", "John", 1, 6), "  unchanged  ");
    // A version in which nothing changed gets no count line.
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("[bibles] sanitised 0")).isEmpty());
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("[bibles] sanitised 1 KJV")).isEmpty());
}

// A file joins the sequence at its own stamp: from 3 the NCV, apparatus and broadened passes run,
// from 6 the broadened one alone, from 7 or 8 none. From 1 no separate NCV line is expected,
// though the NCV text is replaced all the same.
INSTANTIATE_TEST_SUITE_P(BiblesDb, UpgradeTable,
    testing::Values(UpgradeCase {1, {kSanitiseDone, kSpillover, kApparatus, kBroad}},
        UpgradeCase {3, {kNcv, kApparatus, kBroad}}, UpgradeCase {4, {kApparatus, kBroad}},
        UpgradeCase {5, {kApparatus, kBroad}}, UpgradeCase {6, {kBroad}}, UpgradeCase {7, {}},
        UpgradeCase {8, {}}),
    [](const testing::TestParamInfo<UpgradeCase>& info) {
        return "fromVersion" + std::to_string(info.param.version);
    });

TEST_F(BiblesDbTest, PassesLogWhatTheyChanged)
{
    {
        SqlConnection old = createFileAtVersion(path, 1);
        // Verses 1 and 2 start with their own number, which makes the 2 sanitised rows. The split
        // "worl" and "d All things" touches two verses, which makes the 2 adjusted. The later
        // passes find nothing left to do and log 0.
        old.executeScript(QStringLiteral(
            "INSERT INTO bible_versions VALUES (1, 'Douay-Rheims', 'DRV', 1899, 'easyworship', 0);"
            "INSERT INTO bible_verses VALUES (1, 1, 'John', 1, 1, '1 In the beginning');"
            "INSERT INTO bible_verses VALUES (2, 1, 'John', 1, 2, '2 The same');"
            "INSERT INTO bible_verses VALUES (3, 1, 'John', 1, 3, 'the worl');"
            "INSERT INTO bible_verses VALUES (4, 1, 'John', 1, 4, 'd All things');"));
    }
    LogCapture log;
    openDb();
    const QStringList bibles = log.linesStartingWith(QStringLiteral("[bibles] "));
    EXPECT_TRUE(bibles.contains("[bibles] sanitised 2 DRV verse(s) on upgrade"))
        << bibles.join('\n').toStdString();
    EXPECT_TRUE(
        bibles.contains("[bibles] verse-text sanitiser upgrade complete: 2 row(s) cleaned"));
    EXPECT_TRUE(bibles.contains("[bibles] spillover repair: 2 verse(s) adjusted"));
    EXPECT_TRUE(bibles.contains("[bibles] apparatus re-sanitise complete: 0 row(s)"));
    EXPECT_TRUE(bibles.contains("[bibles] spillover repair v7 (broadened): 0 adjusted"));
}

// A stamp of 9 is above 7: the open still succeeds, logs one line, sets the stamp down to 7 and
// runs no pass, so the leading "1" stays in the verse.
TEST_F(BiblesDbTest, AFileFromANewerProgramIsStampedAndLogged)
{
    {
        SqlConnection newer = createFileAtVersion(path, 9);
        newer.executeScript(QStringLiteral(
            "INSERT INTO bible_versions VALUES (1, 'Douay-Rheims', 'DRV', 1899, 'easyworship', 0);"
            "INSERT INTO bible_verses VALUES (1, 1, 'John', 1, 1, '1 In the beginning');"));
    }
    LogCapture log;
    const Database db = openDb();
    EXPECT_EQ(
        log.linesStartingWith(QStringLiteral("[bibles] bibles.db has schema version 9")).size(), 1);
    EXPECT_EQ(runTask(db.queryValue(QStringLiteral("PRAGMA user_version"))).toInt(), 7);
    EXPECT_EQ(textOf(db, "DRV", "John", 1, 1), "1 In the beginning");
}

TEST_F(BiblesDbTest, AFailedUpgradeChangesNothingAndTheOpenStaysFailed)
{
    {
        // An old file whose verses table is missing: the first pass fails.
        SqlConnection old = SqlConnection::open(createFileAtVersion(path, 1).path());
        old.executeScript(QStringLiteral("DROP TABLE bible_verses;"
                                         "INSERT INTO bible_versions VALUES (1, 'Douay-Rheims', "
                                         "'DRV', 1899, 'easyworship', 0);"));
    }
    LogCapture log;
    EXPECT_THROW(openDb(), SqlError);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("[bibles] could not open ")).size(), 1);
    // A separate connection reads the stamp from disk: it is still 1, so the file was not marked
    // as upgraded.
    EXPECT_EQ(SqlConnection::open(path).userVersion(), 1);
    // Later users get the same failure; nothing is tried again.
    EXPECT_THROW(openDb(), SqlError);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("[bibles] could not open ")).size(), 1);
}

TEST_F(BiblesDbTest, AnUnreadableFileFailsTheOpenWithALogLine)
{
    // QFile creates no folders, so the parent must exist before the file is opened for writing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 4096 bytes of "x" do not begin with the SQLite header, so SQLite refuses the file when it
    // reads it.
    file.write(QByteArray(4096, 'x'));
    file.close();
    LogCapture log;
    EXPECT_THROW(openDb(), SqlError);
    const QStringList lines = log.linesStartingWith(QStringLiteral("[bibles] could not open "));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(path));
}

} // namespace
