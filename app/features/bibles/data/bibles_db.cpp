/*
 * Describes how bibles.db is opened, created and brought up to date. openOptions gives the opener
 * the callbacks, of which onUpgrade picks the passes an older file still needs. The passes rewrite
 * verse text and leave the tables as they are. They share two helpers: sanitizeVersion treats each
 * verse by itself, while repairSpillover compares neighbouring verses. Both collect the changed
 * rows first and hand them to writeBatch.
 */
#include "bibles_db.h"

#include "core/db/database_opener.h"
#include "core/log/debug_log.h"
#include "features/bibles/data/spillover_repair.h"
#include "features/bibles/services/verse_text_sanitizer.h"
#include "platform/files/private_files.h"
#include "platform/sqlite/sql_connection.h"

#include <QDir>
#include <QStandardPaths>
#include <QtDebug>

namespace {

// Binds the text first and the id second; every parameter list built for writeBatch must keep that
// order.
const QString kUpdateContent = QStringLiteral("UPDATE bible_verses SET content = ? WHERE id = ?");

void debugLine(const QString& message)
{
    qDebug().noquote() << QLatin1String(LogArea::bibles) + message;
}

// One version's changed verses in one transaction (a savepoint inside the open's own).
void writeBatch(SqlConnection& db, const QList<QVariantList>& updates)
{
    // A version without changes costs no transaction.
    if (updates.isEmpty())
        return;
    db.transaction([&](SqlConnection& tx) { tx.executeBatch(kUpdateContent, updates); });
}

struct VersionRow {
    qint64 id = 0;
    QString abbreviation;
};

// Columns are read by position, so `sql` must select the id first and the abbreviation second.
QList<VersionRow> readVersions(SqlConnection& db, const QString& sql, const QVariantList& params)
{
    QList<VersionRow> versions;
    for (const QVariantList& row : db.queryRows(sql, params))
        versions.append({row.value(0).toLongLong(), row.value(1).toString()});
    return versions;
}

// Sanitises every verse of `version` with `abbreviation`; returns how many changed.
int sanitizeVersion(SqlConnection& db, qint64 versionId, const QString& abbreviation)
{
    // The whole version is loaded before anything is written, so the updates cannot disturb the
    // reading; the cost is holding all its verses in memory.
    const QList<QVariantList> rows
        = db.queryRows(QStringLiteral("SELECT id, book, chapter, verse, content FROM bible_verses "
                                      "WHERE version_id = ?"),
            {versionId});
    QList<QVariantList> updates;
    for (const QVariantList& row : rows) {
        const QString content = row.value(4).toString();
        const QString cleaned = VerseTextSanitizer::sanitize(content, abbreviation,
            row.value(1).toString(), row.value(2).toInt(), row.value(3).toInt());
        // Only a real difference is queued, so the returned count is the number of rows rewritten,
        // not the number examined.
        if (cleaned != content)
            updates.append({cleaned, row.value(0)});
    }
    writeBatch(db, updates);
    return int(updates.size());
}

// Repairs one version at a time, so that verses of different translations never become neighbours.
// The result counts changed verses, not moved letters: "the worl" followed by "d Then" adds 2, one
// for each side of the split.
int repairSpillover(SqlConnection& db, const SpilloverRepair::Patterns& patterns)
{
    int total = 0;
    const QList<QVariantList> versions
        = db.queryRows(QStringLiteral("SELECT id FROM bible_versions"));
    for (const QVariantList& version : versions) {
        QList<SpilloverRepair::Verse> verses;
        // The order is essential, because the repair compares only adjacent list entries. Books
        // come alphabetically here, which does not matter as long as each chapter's verses stand
        // together and ascend.
        for (const QVariantList& row : db.queryRows(
                 QStringLiteral("SELECT id, book, chapter, verse, content FROM bible_verses "
                                "WHERE version_id = ? ORDER BY book, chapter, verse"),
                 {version.value(0)})) {
            verses.append({row.value(0).toLongLong(), row.value(1).toString(), row.value(2).toInt(),
                row.value(3).toInt(), row.value(4).toString()});
        }
        const QList<qsizetype> changed = SpilloverRepair::repair(verses, patterns);
        QList<QVariantList> updates;
        updates.reserve(changed.size());
        // The repair has edited `verses` in place and returns positions in it, so both the new
        // text and the row id are read back from there.
        for (qsizetype position : changed)
            updates.append({verses.at(position).content, verses.at(position).id});
        writeBatch(db, updates);
        total += int(changed.size());
    }
    return total;
}

} // namespace

QCoro::Task<Database> BiblesDb::open()
{
    return Location::open();
}

QString BiblesDb::defaultPath()
{
    return programDataFile(QStringLiteral("bibles.db"));
}

DatabaseOpenOptions BiblesDb::openOptions(const QString& path)
{
    DatabaseOpenOptions options;
    options.path = path;
    options.version = kSchemaVersion;
    options.configure = &BiblesDb::onConfigure;
    options.create = &BiblesDb::onCreate;
    options.upgrade = &BiblesDb::onUpgrade;
    options.logPrefix = QLatin1String(LogArea::bibles);
    return options;
}

void BiblesDb::onConfigure(SqlConnection& db)
{
    // "PRAGMA foreign_keys = ON", which the cascades need, is the opener's shared step and
    // has already run. A file from a newer program is used as it is: no pass touches it.
    const int stored = db.userVersion();
    if (stored > kSchemaVersion) {
        debugLine(QStringLiteral("bibles.db has schema version %1, newer than %2: using it "
                                 "unchanged")
                      .arg(stored)
                      .arg(kSchemaVersion));
    }
}

// Builds the current schema in one go and ignores the version argument. A change to the tables
// needs both a new statement here and an upgrade pass for existing files.
void BiblesDb::onCreate(SqlConnection& db, int)
{
    db.execute(QStringLiteral("CREATE TABLE bible_versions ("
                              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                              "name TEXT NOT NULL, "
                              "abbreviation TEXT NOT NULL, "
                              "year INTEGER NOT NULL, "
                              "source TEXT NOT NULL, "
                              "imported_at INTEGER NOT NULL)"));
    // An abbreviation may occur once per source: a bundled and a manual "KJV" can stand side by
    // side, two bundled ones cannot.
    db.execute(QStringLiteral("CREATE UNIQUE INDEX idx_bible_versions_abbrev_source "
                              "ON bible_versions (abbreviation, source)"));
    // Verses belong to their version row and vanish with it through the cascade;
    // LocalBiblesRepository::deleteAllFromSource deletes version rows only and depends on this.
    db.execute(QStringLiteral("CREATE TABLE bible_verses ("
                              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                              "version_id INTEGER NOT NULL REFERENCES bible_versions(id) "
                              "ON DELETE CASCADE, "
                              "book TEXT NOT NULL, "
                              "chapter INTEGER NOT NULL, "
                              "verse INTEGER NOT NULL, "
                              "content TEXT NOT NULL)"));
    // Allows each verse number once per chapter of a version, and serves the chapter and verse
    // lookups, which name these columns from the left.
    db.execute(QStringLiteral("CREATE UNIQUE INDEX idx_bible_verses_lookup "
                              "ON bible_verses (version_id, book, chapter, verse)"));
    // Starts with the book, for lookups that name no version; the index above cannot narrow those,
    // as its first column is version_id.
    db.execute(QStringLiteral("CREATE INDEX idx_bible_verses_book_chapter "
                              "ON bible_verses (book, chapter, verse, version_id)"));
}

// The tests are independent, so an old file falls through all later passes in order. A file at
// version 3 gets the NCV, apparatus and broad spillover passes; one at 6 gets the last alone; one
// at 1 gets all five. Sanitising comes before the spillover repair of the same age, because that
// repair looks at the first and last characters of a verse, which the sanitiser may change.
void BiblesDb::onUpgrade(SqlConnection& db, int oldVersion, int)
{
    // Each pass applies today's rules, whatever the file's age; there is no pass for 5.
    if (oldVersion < 2)
        sanitizeExistingVerses(db);
    if (oldVersion < 3)
        repairSpilloverVerses(db);
    if (oldVersion < 4)
        applyNcvOverrides(db);
    if (oldVersion < 6)
        resanitizeApparatusVersions(db);
    if (oldVersion < 7)
        repairSpilloverVersesBroad(db);
}

void BiblesDb::sanitizeExistingVerses(SqlConnection& db)
{
    int total = 0;
    for (const VersionRow& version :
        readVersions(db, QStringLiteral("SELECT id, abbreviation FROM bible_versions"), {})) {
        const int n = sanitizeVersion(db, version.id, version.abbreviation);
        if (n > 0) {
            // Both texts go into a single arg call, so a "%1" inside an abbreviation would not be
            // taken for a placeholder.
            debugLine(QStringLiteral("sanitised %1 %2 verse(s) on upgrade")
                          .arg(QString::number(n), version.abbreviation));
        }
        total += n;
    }
    debugLine(
        QStringLiteral("verse-text sanitiser upgrade complete: %1 row(s) cleaned").arg(total));
}

void BiblesDb::repairSpilloverVerses(SqlConnection& db)
{
    const int total = repairSpillover(db, SpilloverRepair::narrow());
    debugLine(QStringLiteral("spillover repair: %1 verse(s) adjusted").arg(total));
}

// Runs the ordinary sanitiser again over NCV alone. Several rows can match, since the abbreviation
// is unique only within a source, hence the loop.
void BiblesDb::applyNcvOverrides(SqlConnection& db)
{
    const QString ncv = QStringLiteral("NCV");
    for (const VersionRow& version : readVersions(db,
             QStringLiteral("SELECT id, abbreviation FROM bible_versions WHERE abbreviation = ?"),
             {ncv})) {
        const int n = sanitizeVersion(db, version.id, ncv);
        if (n > 0)
            debugLine(QStringLiteral("NCV overrides applied: %1 verse(s)").arg(n));
    }
}

// For a file older than version 4 the NCV verses have just been through applyNcvOverrides; here
// they are examined once more, and only verses that still change are written and counted.
void BiblesDb::resanitizeApparatusVersions(SqlConnection& db)
{
    int total = 0;
    for (const VersionRow& version : readVersions(db,
             QStringLiteral("SELECT id, abbreviation FROM bible_versions "
                            "WHERE abbreviation IN (?, ?, ?)"),
             {QStringLiteral("NCV"), QStringLiteral("DRV"), QStringLiteral("NIVA1984")})) {
        const int n = sanitizeVersion(db, version.id, version.abbreviation);
        if (n > 0) {
            debugLine(QStringLiteral("apparatus re-sanitise: %1 %2 verse(s)")
                          .arg(QString::number(n), version.abbreviation));
        }
        total += n;
    }
    debugLine(QStringLiteral("apparatus re-sanitise complete: %1 row(s)").arg(total));
}

// Also reaches splits that the narrow pair passes over, such as "the worl" followed by "d then",
// where a lower-case letter comes after the blank.
void BiblesDb::repairSpilloverVersesBroad(SqlConnection& db)
{
    const int total = repairSpillover(db, SpilloverRepair::broad());
    debugLine(QStringLiteral("spillover repair v7 (broadened): %1 adjusted").arg(total));
}
