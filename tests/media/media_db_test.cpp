#include "core/db/database_opener.h"
#include "features/media/data/media_db.h"
#include "features/media/data/media_repository.h"
#include "media_test_files.h"
#include "platform/sqlite/sql_connection.h"
#include "platform/sqlite/sql_error.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace media_test;

namespace {

// The file name and relative path follow from the display name, so "Full" gives "Full.mp4" for
// both. Fields not set here keep MediaItem's own defaults, and createdMs is a parameter so that
// the ordering test can break ties between equal names.
MediaItem sampleItem(const QString& id, const QString& name, qint64 createdMs = 1'700'000'000'000)
{
    MediaItem item;
    item.id = id;
    item.displayName = name;
    item.fileName = name + QStringLiteral(".mp4");
    item.relPath = item.fileName;
    item.type = MediaType::video;
    item.sizeBytes = 1234;
    item.contentHash = QStringLiteral("1234-abc");
    item.createdAt = QDateTime::fromMSecsSinceEpoch(createdMs);
    return item;
}

// A file with the schema of version 1: no collection column.
void writeVersionOneFile(const QString& path)
{
    // The connection is local to this function, so it is gone before the test lets the repository
    // open the same path.
    SqlConnection c = SqlConnection::open(path);
    // The row leaves out dim_pct, loop_on and pending_file_rename, so they take 35, 1 and NULL
    // from the table definition. Its size of 5000000000 does not fit in 32 bits, which makes a
    // narrowing during the upgrade visible.
    c.executeScript(QStringLiteral(
        "CREATE TABLE media_items (id TEXT PRIMARY KEY, display_name TEXT NOT NULL, "
        "file_name TEXT NOT NULL, rel_path TEXT NOT NULL, type TEXT NOT NULL, usage TEXT NOT "
        "NULL, size_bytes INTEGER NOT NULL, content_hash TEXT NOT NULL, duration_ms INTEGER, "
        "codec TEXT, width INTEGER, height INTEGER, hwdec_ok INTEGER, poster_path TEXT, dim_pct "
        "INTEGER NOT NULL DEFAULT 35, loop_on INTEGER NOT NULL DEFAULT 1, pending_file_rename "
        "TEXT, created_at INTEGER NOT NULL);"
        "INSERT INTO media_items (id, display_name, file_name, rel_path, type, usage, size_bytes, "
        "content_hash, duration_ms, codec, width, height, hwdec_ok, poster_path, created_at) "
        "VALUES ('old-1', 'Welcome', 'welcome.mp4', 'welcome.mp4', 'video', 'background', "
        "5000000000, '5000000000-ff', 12000, 'h264', 1920, 1080, 1, '/p/welcome.jpg', 42)"));
    // SQLite gives a new file user_version 0, so the 1 has to be written explicitly for the file
    // to count as version 1.
    c.setUserVersion(1);
}

// A file created from nothing must arrive directly at version 2, the same version an upgraded file
// ends at.
TEST(MediaDb, NewFileHasTheTableInColumnOrder)
{
    Sandbox sandbox;
    const Database db = runTask(MediaDb::open());
    EXPECT_EQ(db.path(), sandbox.dbPath());
    EXPECT_EQ(runTask(db.queryValue(QStringLiteral("PRAGMA user_version"))).toInt(), 2);

    QStringList columns;
    // table_info returns one row per column in table order, so the joined string checks the order
    // as well as the names.
    for (const QVariantMap& row :
        runTask(db.query(QStringLiteral("PRAGMA table_info(media_items)"))))
        columns.append(row.value(QStringLiteral("name")).toString());
    EXPECT_EQ(columns.join(u','),
        QStringLiteral("id,display_name,file_name,rel_path,type,usage,size_bytes,content_hash,"
                       "duration_ms,codec,width,height,hwdec_ok,poster_path,dim_pct,loop_on,"
                       "pending_file_rename,collection_id,created_at"));
    // The primary key on a TEXT column gets an automatic index whose sql is NULL; the filter drops
    // it, leaving the indexes created by name. Sorting makes the list independent of creation
    // order.
    QStringList indexes;
    for (const QVariantMap& row : runTask(db.query(QStringLiteral(
             "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
             "ORDER BY name"))))
        indexes.append(row.value(QStringLiteral("name")).toString());
    EXPECT_EQ(indexes,
        QStringList({QStringLiteral("idx_media_hash"), QStringLiteral("idx_media_name"),
            QStringLiteral("idx_media_type")}));
}

TEST(MediaDb, VersionOneFileGainsTheCollectionColumnAndKeepsItsRows)
{
    Sandbox sandbox;
    writeVersionOneFile(sandbox.dbPath());
    // No upgrade is requested explicitly: the repository's first query opens the file, and the
    // upgrade has to happen on that path before the rows are read.
    const QList<MediaItem> items = runTask(MediaRepository().getAll());
    ASSERT_EQ(items.size(), 1);
    const MediaItem& item = items.first();
    EXPECT_EQ(item.id, QStringLiteral("old-1"));
    EXPECT_EQ(item.sizeBytes, 5'000'000'000);
    EXPECT_EQ(item.usage, MediaUsage::background);
    EXPECT_EQ(item.durationMs, 12000);
    EXPECT_EQ(item.codec, QStringLiteral("h264"));
    EXPECT_EQ(item.hwdecOk, true);
    // The old row never had a collection, so the added column must read as absent and not as an
    // empty string.
    EXPECT_EQ(item.collectionId, std::nullopt);
    EXPECT_EQ(item.createdAt.toMSecsSinceEpoch(), 42);
    // The new version must also be recorded in the file, or the next open would take it for
    // version 1 again.
    const Database db = runTask(MediaDb::open());
    EXPECT_EQ(runTask(db.queryValue(QStringLiteral("PRAGMA user_version"))).toInt(), 2);
}

// Both kinds of unusable file must make the open throw, and the file must stay byte for byte the
// same, so that the user's data can still be recovered.
TEST(MediaDb, UnusableFilesAreRefusedAndLeftAsTheyWere)
{
    const auto newer = [](const QString& path) {
        SqlConnection c = SqlConnection::open(path);
        c.execute(QStringLiteral("CREATE TABLE media_items (id TEXT PRIMARY KEY)"));
        // One above the version 2 that this program writes, which is the smallest downgrade there
        // is.
        c.setUserVersion(3);
    };
    const auto notADatabase = [](const QString& path) { writeFile(path, patternBytes(8192, 3)); };
    const struct {
        const char* name;
        std::function<void(const QString&)> write;
        // The message also selects the expected exception: a text means MediaDbStateError with
        // exactly that text, and null means an SqlError whose wording is not checked.
        const char* message;
    } cases[] = {
        {"newer schema", newer,
            "Media DB schema downgrade detected (3 -> 2). Not supported — back up media.db and "
            "reinstall to recover."},
        {"not a database", notADatabase, nullptr},
    };
    for (const auto& c : cases) {
        // Each case gets its own sandbox, so the file planted by one case cannot affect the next.
        Sandbox sandbox;
        c.write(sandbox.dbPath());
        // Taken after the file is written and before the repository touches it, so the comparison
        // at the end of the loop sees just what the open attempt did.
        const QByteArray before = readFile(sandbox.dbPath());
        LogCapture log;
        try {
            runTask(MediaRepository().getAll());
            // ADD_FAILURE records the failure without throwing, so neither handler runs and the
            // file comparison below still takes place.
            ADD_FAILURE() << c.name << ": the open succeeded";
        } catch (const MediaDbStateError& error) {
            // This must be fatal, because the next line would otherwise compare against a null
            // text when the wrong exception type arrives.
            ASSERT_TRUE(c.message) << c.name << ": " << error.what();
            EXPECT_EQ(QString::fromUtf8(error.what()), QString::fromUtf8(c.message));
        } catch (const SqlError& error) {
            EXPECT_FALSE(c.message) << c.name << ": " << error.what();
        }
        EXPECT_EQ(readFile(sandbox.dbPath()), before) << c.name;
    }
}

// A failed open must not be remembered: once the bad file is gone, the next call has to open
// afresh instead of repeating the old error.
TEST(MediaDb, FailedOpenIsTriedAgainAtTheNextUse)
{
    Sandbox sandbox;
    writeFile(sandbox.dbPath(), patternBytes(8192, 3));
    EXPECT_ANY_THROW(runTask(MediaRepository().getAll()));
    ASSERT_TRUE(QFile::remove(sandbox.dbPath()));
    // Capturing starts after the failed attempt, so the single "opened at" line expected below
    // belongs to the second use.
    LogCapture log;
    EXPECT_TRUE(runTask(MediaRepository().getAll()).isEmpty());
    EXPECT_TRUE(log.lines().filter(QStringLiteral("MediaDb opened at: ")).size() == 1)
        << log.lines().join(u'\n').toStdString();
}

// One item has its optional fields filled and the other leaves them unset, so both stored values
// and NULLs must come back equal to what was written.
TEST(MediaItemRow, RoundTripsThroughTheDatabase)
{
    Sandbox sandbox;
    MediaItem full = sampleItem(QStringLiteral("a"), QStringLiteral("Full"));
    full.usage = MediaUsage::background;
    full.sizeBytes = 6'000'000'000; // beyond 32 bits
    full.durationMs = 90'500;
    full.codec = QStringLiteral("hevc");
    full.width = 3840;
    full.height = 2160;
    full.hwdecOk = false;
    full.posterPath = QStringLiteral("/posters/a.jpg");
    // 60 and false differ from the defaults of 35 and true, so a column lost on the way in or out
    // would show up in the comparison.
    full.dimPct = 60;
    full.loopOn = false;
    full.pendingFileRename = QStringLiteral("Full new.mp4");
    full.collectionId = QStringLiteral("col-9");
    full.createdAt = QDateTime::fromMSecsSinceEpoch(-1500); // before the epoch
    MediaItem bare = sampleItem(QStringLiteral("b"), QStringLiteral("Bare"));
    bare.type = MediaType::image;

    const MediaRepository repository;
    runTask(repository.upsert(full));
    runTask(repository.upsert(bare));
    EXPECT_EQ(runTask(repository.getById(QStringLiteral("a"))), full);
    EXPECT_EQ(runTask(repository.getById(QStringLiteral("b"))), bare);
    // An unknown id is an ordinary empty result, not an error.
    EXPECT_EQ(runTask(repository.getById(QStringLiteral("zzz"))), std::nullopt);
    EXPECT_EQ(full.toRow().value(QStringLiteral("created_at")).toLongLong(), -1500);
}

TEST(MediaItemRow, ReadingFollowsTheRowRules)
{
    const QVariantMap base = sampleItem(QStringLiteral("x"), QStringLiteral("X")).toRow();
    // Copies the valid row and replaces a single column, so whatever differs in the result comes
    // from that one value.
    const auto read = [&](const char* column, const QVariant& value) {
        QVariantMap row = base;
        row.insert(QString::fromLatin1(column), value);
        return MediaItem::fromRow(row);
    };
    // Matching is case-sensitive, and anything but the exact word falls back: "VIDEO" and NULL
    // read as image, "Background" as foreground.
    EXPECT_EQ(read("type", QStringLiteral("VIDEO")).type, MediaType::image);
    EXPECT_EQ(read("type", QVariant()).type, MediaType::image);
    EXPECT_EQ(read("usage", QStringLiteral("Background")).usage, MediaUsage::foreground);
    EXPECT_EQ(read("usage", QStringLiteral("background")).usage, MediaUsage::background);
    EXPECT_EQ(read("hwdec_ok", QVariant()).hwdecOk, std::nullopt);
    EXPECT_EQ(read("hwdec_ok", 1).hwdecOk, true);
    // Only 1 counts as true. Another number such as 2 reads as false, while NULL means unknown
    // here and true for loop_on below.
    EXPECT_EQ(read("hwdec_ok", 2).hwdecOk, false);
    EXPECT_EQ(read("loop_on", QVariant()).loopOn, true);
    EXPECT_EQ(read("loop_on", 2).loopOn, false);
    EXPECT_EQ(read("dim_pct", QVariant()).dimPct, 35);

    // Required texts have no fallback. Each column is tried first as missing and then as the
    // number 7, which must be refused and not turned into "7".
    for (const char* column : {"id", "display_name", "file_name", "rel_path", "content_hash"}) {
        QVariantMap row = base;
        row.remove(QString::fromLatin1(column));
        EXPECT_THROW(MediaItem::fromRow(row), MediaRowTypeError) << column;
        row.insert(QString::fromLatin1(column), 7);
        EXPECT_THROW(MediaItem::fromRow(row), MediaRowTypeError) << column << " as a number";
    }
    EXPECT_THROW(read("size_bytes", QVariant()), MediaRowTypeError);
    // The text "12" could be converted to a number, but the stored type has to be right, so it is
    // refused too.
    EXPECT_THROW(read("size_bytes", QStringLiteral("12")), MediaRowTypeError);
}

TEST(MediaRepository, OrdersByFoldedNameThenCreation)
{
    Sandbox sandbox;
    const MediaRepository repository;
    runTask(repository.upsert(sampleItem(QStringLiteral("1"), QStringLiteral("cherry"), 1)));
    runTask(repository.upsert(sampleItem(QStringLiteral("2"), QStringLiteral("Banana"), 2)));
    runTask(repository.upsert(sampleItem(QStringLiteral("3"), QStringLiteral("apple"), 3)));
    // "DATE" and "date" fold to the same name, so creation time decides: 5 comes before 9,
    // although the row with 9 was inserted first. Plain byte order would instead put "Banana" and
    // "DATE" ahead of "apple".
    runTask(repository.upsert(sampleItem(QStringLiteral("4"), QStringLiteral("DATE"), 9)));
    runTask(repository.upsert(sampleItem(QStringLiteral("5"), QStringLiteral("date"), 5)));
    MediaItem image = sampleItem(QStringLiteral("6"), QStringLiteral("Still"), 6);
    image.type = MediaType::image;
    runTask(repository.upsert(image));

    EXPECT_EQ(displayNames(runTask(repository.getAll(MediaType::video))),
        QStringList({QStringLiteral("apple"), QStringLiteral("Banana"), QStringLiteral("cherry"),
            QStringLiteral("date"), QStringLiteral("DATE")}));
    EXPECT_EQ(displayNames(runTask(repository.getAll(MediaType::image))),
        QStringList({QStringLiteral("Still")}));
    // Without a type the filter is off: five videos and one image.
    EXPECT_EQ(runTask(repository.getAll()).size(), 6);

    // Renaming "cherry" to "Aardvark" must move it ahead of "apple", which shows that the order
    // follows the stored name at query time.
    runTask(repository.updateDisplayName(QStringLiteral("1"), QStringLiteral("Aardvark")));
    runTask(repository.updatePoster(QStringLiteral("1"), QStringLiteral("/p/1.jpg")));
    runTask(repository.remove(QStringLiteral("2")));
    // Removing an id that does not exist has to pass quietly; an exception would come out of
    // runTask() and fail the test.
    runTask(repository.remove(QStringLiteral("no such id")));
    const QList<MediaItem> after = runTask(repository.getAll(MediaType::video));
    EXPECT_EQ(displayNames(after).first(), QStringLiteral("Aardvark"));
    EXPECT_EQ(after.first().posterPath, QStringLiteral("/p/1.jpg"));
    EXPECT_FALSE(displayNames(after).contains(QStringLiteral("Banana")));
}

TEST(MediaRepository, DisplayNameExistsFoldsAsciiOnly)
{
    Sandbox sandbox;
    const MediaRepository repository;
    runTask(repository.upsert(sampleItem(QStringLiteral("1"), QStringLiteral("clip"))));
    runTask(repository.upsert(sampleItem(QStringLiteral("2"), QStringLiteral("ÉCLAIR"))));
    // The optional id leaves one row out of the search, so that an item being renamed does not
    // collide with itself.
    const auto exists = [&](const QString& name, std::optional<QString> exclude = std::nullopt) {
        return runTask(repository.displayNameExists(name, exclude));
    };
    // The candidate is trimmed and folded, so " Clip " becomes "clip" and matches row 1. Excluding
    // row 1 removes the only match, while excluding row 2 changes nothing.
    EXPECT_TRUE(exists(QStringLiteral(" Clip ")));
    EXPECT_FALSE(exists(QStringLiteral(" Clip "), QStringLiteral("1")));
    EXPECT_TRUE(exists(QStringLiteral("Clip"), QStringLiteral("2")));
    EXPECT_FALSE(exists(QStringLiteral("clips")));
    // LOWER leaves the stored É as it is; the candidate is folded fully.
    EXPECT_FALSE(exists(QStringLiteral("éclair")));
    // The stored name folds to "Éclair" and the candidate to "éclair", so they do not match even
    // when spelled alike.
    EXPECT_FALSE(exists(QStringLiteral("ÉCLAIR")));

    // With capitals now on the stored side, the match shows that the column is folded as well as
    // the candidate.
    runTask(repository.updateDisplayName(QStringLiteral("1"), QStringLiteral("CLIP")));
    EXPECT_TRUE(exists(QStringLiteral("clip")));
}

TEST(MediaRepository, ReconciliationBatchIsAllOrNothing)
{
    Sandbox sandbox;
    const MediaRepository repository;
    const Database db = runTask(MediaDb::open());
    // RAISE(ABORT) undoes just the failing statement, so rows inserted before it would survive
    // unless the whole batch runs in one transaction. The trigger lives in the database file, so
    // it fires for the repository's writes too.
    runTask(db.execute(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON media_items WHEN NEW.id = 'bad' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    // The refused row stands in the middle, so there is already one accepted row that has to be
    // rolled back.
    const QList<MediaItem> batch {sampleItem(QStringLiteral("1"), QStringLiteral("one")),
        sampleItem(QStringLiteral("bad"), QStringLiteral("two")),
        sampleItem(QStringLiteral("3"), QStringLiteral("three"))};
    EXPECT_THROW(runTask(repository.applyReconciliation(batch)), SqlError);
    EXPECT_TRUE(runTask(repository.getAll()).isEmpty());

    // The trigger is still in place but reacts to the id 'bad' alone. Success here also shows that
    // the failed batch left no open transaction behind.
    QList<MediaItem> good = batch;
    good.removeAt(1);
    runTask(repository.applyReconciliation(good));
    EXPECT_EQ(runTask(repository.getAll()).size(), 2);
}

// An empty batch must return before reaching the database, so even an unusable file causes no
// error.
TEST(MediaRepository, EmptyReconciliationDoesNotOpenTheDatabase)
{
    Sandbox sandbox;
    writeFile(sandbox.dbPath(), patternBytes(4096, 1)); // any open would fail
    EXPECT_NO_THROW(runTask(MediaRepository().applyReconciliation({})));
}

} // namespace
