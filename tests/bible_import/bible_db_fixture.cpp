/*
 * Gives each test its own Bible database file in a temporary folder, with helpers to query and
 * fill it. Each helper gets a connection from db() and runs its task to the end before returning,
 * so tests read as plain sequential code.
 */
#include "bible_db_fixture.h"

#include "features/bibles/data/bibles_db.h"
#include "support/task_runner.h"

void BibleDbTest::SetUp()
{
    // A failed ASSERT leaves SetUp early, so `location` stays unset without a usable folder.
    ASSERT_TRUE(dir.isValid());
    location.emplace(dir.filePath(QStringLiteral("bibles.db")));
}

void BibleDbTest::TearDown()
{
    // The next test opens its own file; this one's connection closes with its last user.
    location.reset();
}

Database BibleDbTest::db()
{
    return runTask(BiblesDb::open());
}

QList<QVariantList> BibleDbTest::rows(const QString& sql, const QVariantList& params)
{
    // Kept in a local so that the connection is held until the task has finished.
    const Database database = db();
    auto task = database.queryRows(sql, params);
    return runTask(std::move(task));
}

void BibleDbTest::exec(const QString& sql)
{
    const Database database = db();
    auto task = database.execute(sql);
    runTask(std::move(task));
}

qint64 BibleDbTest::addVersion(
    const QString& abbreviation, const QString& source, const QString& name)
{
    const Database database = db();
    // Insert and id lookup share one job on the connection, so the returned id belongs to this
    // row. The trailing arguments arrive as n, a and s.
    auto task = database.run(
        [](SqlConnection& c, const QString& n, const QString& a, const QString& s) {
            c.execute(
                QStringLiteral("INSERT INTO bible_versions (name, abbreviation, year, source, "
                               "imported_at) VALUES (?, ?, 0, ?, 0)"),
                {n, a, s});
            return c.lastInsertRowId();
        },
        name, abbreviation, source);
    return runTask(std::move(task));
}

void BibleDbTest::addVerse(
    qint64 versionId, const QString& book, int chapter, int verse, const QString& content)
{
    const Database database = db();
    auto task = database.execute(QStringLiteral("INSERT INTO bible_verses (version_id, book, "
                                                "chapter, verse, content) VALUES (?, ?, ?, ?, ?)"),
        versionId, book, chapter, verse, content);
    runTask(std::move(task));
}
