/*
 * Gives each database test a bibles file of its own in a temporary folder and a start without a
 * seed marker. SetUp builds the path first and then the location from it; the helpers write rows
 * straight into the tables through openDb, without running an importer or the seeder.
 */
#include "bibles_test_support.h"

#include "features/bibles/data/bibles_db.h"
#include "features/bibles/services/kjv_seeder.h"
#include "platform/sqlite/sql_connection.h"
#include "support/task_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

void BiblesDbTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("orlinde/bibles.db"));
    location.emplace(path);
    QSettings().remove(QLatin1String(KjvSeeder::kSeedVersionKey));
}

void BiblesDbTest::TearDown()
{
    location.reset();
    // The marker lives in QSettings and not in the temporary folder, so one written by a seed
    // would outlast the test unless removed here.
    QSettings().remove(QLatin1String(KjvSeeder::kSeedVersionKey));
}

Database BiblesDbTest::openDb()
{
    return runTask(BiblesDb::open());
}

qint64 BiblesDbTest::addVersion(
    const QString& abbreviation, const QString& source, const QString& name, int year)
{
    const Database db = openDb();
    // Insert and lastInsertRowId run in one callback on the same connection, because SQLite keeps
    // the last row id per connection.
    return runTask(db.run(
        [](SqlConnection& c, const QString& abbreviation, const QString& source,
            const QString& name, int year) {
            c.execute(QStringLiteral("INSERT INTO bible_versions "
                                     "(name, abbreviation, year, source, imported_at) "
                                     "VALUES (?, ?, ?, ?, 0)"),
                {name, abbreviation, year, source});
            return c.lastInsertRowId();
        },
        abbreviation, source, name, year));
}

void BiblesDbTest::addVerse(
    qint64 versionId, const QString& book, int chapter, int verse, const QString& text)
{
    const Database db = openDb();
    runTask(db.execute(QStringLiteral("INSERT OR REPLACE INTO bible_verses "
                                      "(version_id, book, chapter, verse, content) "
                                      "VALUES (?, ?, ?, ?, ?)"),
        versionId, book, chapter, verse, text));
}

SqlConnection createFileAtVersion(const QString& path, int version)
{
    // SQLite creates a missing file but not a missing folder, so the parent folder has to exist
    // before the open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    SqlConnection connection = SqlConnection::open(path);
    BiblesDb::onCreate(connection, version);
    connection.setUserVersion(version);
    return connection;
}
