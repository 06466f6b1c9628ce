/*
 * Runs the reconciler on real files and a real SQLite database and checks which rows come out
 * after files are added, renamed, replaced, removed or given a pending rename. A first pass
 * registers the files a test has written; the test then changes the folder or the rows and runs
 * another. It compares the items and missing lists which that pass returns with the rows the
 * repository holds afterwards. Files keep their row through their name or, once the name has
 * changed, through the fingerprint of their content, so the size and seed given to each file
 * matter.
 */
#include "features/media/data/media_repository.h"
#include "features/media/services/media_probe.h"
#include "features/media/services/media_reconciler.h"
#include "media_test_files.h"
#include "platform/sqlite/sql_connection.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

using namespace media_test;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder and a
// database of its own.
class MediaReconcilerTest : public ::testing::Test {
protected:
    ReconcileResult reconcile() { return runTask(reconciler.reconcile(sandbox.folder())); }
    QList<MediaItem> rows() { return runTask(repository.getAll()); }
    // An ASSERT cannot be used in a function that returns a value. With no rows, value(0) gives a
    // default item where at(0) would stop the whole program.
    MediaItem onlyRow()
    {
        const QList<MediaItem> all = rows();
        EXPECT_EQ(all.size(), 1);
        return all.value(0);
    }
    // Files of one size need different seeds, or their equal bytes would make them copies of each
    // other. Writing to a name that exists replaces its content.
    void put(const QString& name, qint64 size, int seed)
    {
        writeFile(sandbox.file(name), patternBytes(size, seed));
    }

    // The order of these members matters: the sandbox opens the database location before the
    // repository is made and closes it after the repository is gone, and the reconciler is built
    // from the two members above it.
    Sandbox sandbox;
    FakeClock clock;
    MediaRepository repository;
    MediaReconciler reconciler {repository, clock};
};

TEST_F(MediaReconcilerTest, RegistersMediaFilesAndIgnoresTheRest)
{
    writeVideo(sandbox.file(QStringLiteral("Opening Loop.mp4")));
    writeImage(sandbox.file(QStringLiteral("still.png")));
    put(QStringLiteral("not really.mp4"), 100, 1); // text under a video name: typed by its name
    // A file of no bytes still gets a row; only its name decides that it is media.
    put(QStringLiteral("empty.mov"), 0, 0);
    put(QStringLiteral(".hidden.mp4"), 10, 2);
    put(QStringLiteral("copying.mp4.part"), 10, 3);
    put(QStringLiteral("notes.pdf"), 10, 4);
    // A name that is not UTF-8 cannot be opened by a decoded name: left alone.
    const std::string badName = QFile::encodeName(sandbox.folder()).toStdString() + "/bad\xff.mp4";
    // The byte 0xff occurs in no valid UTF-8 text. The escape ends at the dot because a dot is not
    // a hex digit.
    std::ofstream(badName) << "x";
    // Qt could not remove it with the folder.
    const auto removeBadName = qScopeGuard([&] { std::remove(badName.c_str()); });
    // A folder with a video's name is not taken for a video, and the pass does not look inside it.
    ASSERT_TRUE(QDir(sandbox.folder()).mkdir(QStringLiteral("sub.mp4")));
    put(QStringLiteral("sub.mp4/inner.mp4"), 10, 5);

    const ReconcileResult result = reconcile();
    // The order ignores case: by plain character codes "Opening Loop" would come first, as
    // capitals sort before small letters.
    EXPECT_EQ(displayNames(result.items),
        QStringList({QStringLiteral("empty"), QStringLiteral("not really"),
            QStringLiteral("Opening Loop"), QStringLiteral("still")}));
    EXPECT_TRUE(result.missing.isEmpty());
    for (const MediaItem& item : result.items) {
        const QString path = sandbox.file(item.relPath);
        // Only files directly in the folder are registered, so the relative path is just the file
        // name.
        EXPECT_EQ(item.relPath, item.fileName);
        EXPECT_EQ(item.sizeBytes, QFileInfo(path).size());
        EXPECT_EQ(item.contentHash, MediaProbe::fingerprintNow(path));
        EXPECT_EQ(item.type,
            item.fileName == QLatin1String("still.png") ? MediaType::image : MediaType::video);
        EXPECT_EQ(item.usage, MediaUsage::foreground);
        EXPECT_EQ(item.dimPct, 35);
        EXPECT_TRUE(item.loopOn);
        // The test never moves the fake clock, so new rows carry its starting time.
        EXPECT_EQ(item.createdAt.toMSecsSinceEpoch(), FakeClock::kStartWallMs);
        // Even the real clip gets no duration here: a pass leaves that field unset.
        EXPECT_EQ(item.durationMs, std::nullopt);
        EXPECT_EQ(item.collectionId, std::nullopt);
    }
    EXPECT_EQ(rows().size(), 4);

    // Nothing changed: the same rows, nothing new.
    const ReconcileResult again = reconcile();
    EXPECT_EQ(again.items, result.items);
    EXPECT_EQ(rows().size(), 4);
}

// The new name matches no row, so the file is tied to its old row by content. The poster,
// collection and other settings changed below show that the row was kept and not made again with
// defaults.
TEST_F(MediaReconcilerTest, RenamedFileKeepsItsRow)
{
    put(QStringLiteral("intro.mp4"), 200'000, 1);
    reconcile();
    MediaItem row = onlyRow();
    row.posterPath = QStringLiteral("/posters/intro.jpg");
    row.collectionId = QStringLiteral("col-1");
    row.dimPct = 70;
    row.loopOn = false;
    runTask(repository.upsert(row));

    ASSERT_TRUE(QFile::rename(
        sandbox.file(QStringLiteral("intro.mp4")), sandbox.file(QStringLiteral("Welcome.mp4"))));
    const ReconcileResult result = reconcile();
    // Copied from the edited row with only the two file fields changed, so the display name must
    // still be "intro" although the file is now Welcome.mp4.
    MediaItem expected = row;
    expected.fileName = QStringLiteral("Welcome.mp4");
    expected.relPath = QStringLiteral("Welcome.mp4");
    EXPECT_EQ(result.items, QList<MediaItem> {expected});
    EXPECT_EQ(onlyRow(), expected);
}

TEST_F(MediaReconcilerTest, ChangesUnderTheSameNameKeepTheRow)
{
    put(QStringLiteral("loop.mp4"), 100'000, 1);
    reconcile();
    const MediaItem before = onlyRow();

    // Same size, other content: not read again, fingerprint kept.
    put(QStringLiteral("loop.mp4"), 100'000, 2);
    EXPECT_EQ(reconcile().items, QList<MediaItem> {before});
    EXPECT_EQ(onlyRow().contentHash, before.contentHash);

    // Replaced by a file of another size: same row, new size and fingerprint.
    put(QStringLiteral("loop.mp4"), 150'000, 3);
    const MediaItem after = reconcile().items.value(0);
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.sizeBytes, 150'000);
    EXPECT_EQ(
        after.contentHash, MediaProbe::fingerprintNow(sandbox.file(QStringLiteral("loop.mp4"))));
    // What the pass returned must also be what it stored.
    EXPECT_EQ(onlyRow(), after);
}

// A pass that changed nothing is given again while the folder and the rows stay as they were;
// a change to either, by this program or another, is seen by the next pass.
TEST_F(MediaReconcilerTest, AQuietPassIsRepeatedOnlyUntilTheFolderOrTheRowsChange)
{
    put(QStringLiteral("a.mp4"), 70'000, 1);
    put(QStringLiteral("b.png"), 80'000, 2);
    // This pass adds two rows, so it is not a quiet one. The next is the first that changes
    // nothing, and the one after it can repeat that result.
    reconcile();
    const ReconcileResult quiet = reconcile();
    EXPECT_EQ(reconcile().items, quiet.items);

    // Items come sorted by display name, so "a" is first. The id is kept because the renames below
    // move this row about in the list.
    const QString idOfA = quiet.items.value(0).id;
    runTask(repository.updateDisplayName(idOfA, QStringLiteral("Zed")));
    EXPECT_EQ(displayNames(reconcile().items), QStringList({"b", "Zed"}));
    EXPECT_EQ(displayNames(reconcile().items), QStringList({"b", "Zed"}));

    {
        // A second connection stands for another program: the change does not pass through the
        // repository. The braces close the connection before the next pass.
        SqlConnection other = SqlConnection::open(sandbox.dbPath());
        other.execute(
            QStringLiteral("UPDATE media_items SET display_name = 'Alpha' WHERE id = ?"), {idOfA});
    }
    EXPECT_EQ(displayNames(reconcile().items), QStringList({"Alpha", "b"}));

    put(QStringLiteral("b.png"), 90'000, 3);
    const ReconcileResult grown = reconcile();
    EXPECT_EQ(grown.items.value(1).sizeBytes, 90'000);
    // A quiet pass in between, so that the next change has to be noticed against a result that
    // could be repeated.
    reconcile();

    put(QStringLiteral("c.mp4"), 10'000, 4);
    EXPECT_EQ(displayNames(reconcile().items), QStringList({"Alpha", "b", "c"}));
    reconcile();

    ASSERT_TRUE(QFile::remove(sandbox.file(QStringLiteral("b.png"))));
    const ReconcileResult gone = reconcile();
    EXPECT_EQ(displayNames(gone.items), QStringList({"Alpha", "c"}));
    EXPECT_EQ(displayNames(gone.missing), QStringList({"b"}));
    // The row of b.png is still missing, and that alone does not stop the pass from being a quiet
    // one.
    EXPECT_EQ(reconcile().items, gone.items);
}

TEST_F(MediaReconcilerTest, DeletedFileIsMissingUntilItsContentReturns)
{
    put(QStringLiteral("a.mp4"), 70'000, 1);
    put(QStringLiteral("b.png"), 80'000, 2);
    reconcile();
    const QList<MediaItem> before = rows();
    // Read before the file is removed, since only the same bytes can lead back to the old row.
    const QByteArray content = readFile(sandbox.file(QStringLiteral("a.mp4")));
    ASSERT_TRUE(QFile::remove(sandbox.file(QStringLiteral("a.mp4"))));

    const ReconcileResult gone = reconcile();
    EXPECT_EQ(displayNames(gone.items), QStringList {QStringLiteral("b")});
    EXPECT_EQ(gone.missing, QList<MediaItem> {before.at(0)});
    // A missing file changes nothing in the database: its row is neither deleted nor marked, and
    // "missing" exists only in the result.
    EXPECT_EQ(rows(), before);

    // Both name and extension differ from a.mp4, so only the content can match.
    writeFile(sandbox.file(QStringLiteral("back again.mov")), content);
    const ReconcileResult back = reconcile();
    ASSERT_EQ(back.items.size(), 2);
    EXPECT_TRUE(back.missing.isEmpty());
    // The row keeps its display name "a" and so stays first; named after the new file, "back
    // again" would sort behind "b".
    EXPECT_EQ(back.items.at(0).id, before.at(0).id);
    EXPECT_EQ(back.items.at(0).relPath, QStringLiteral("back again.mov"));
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(MediaReconcilerTest, IdenticalCopiesGoToRowsInOrder)
{
    // Equal bytes give equal fingerprints, so content cannot tell which copy belonged to which
    // row.
    const QByteArray same = patternBytes(90'000, 7);
    writeFile(sandbox.file(QStringLiteral("a.mp4")), same);
    writeFile(sandbox.file(QStringLiteral("b.mp4")), same);
    reconcile();
    const QList<MediaItem> before = rows(); // a, then b
    ASSERT_EQ(displayNames(before), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    // The new names reverse the order: a becomes y and b becomes x. The listing gives x, y while
    // the rows are a, b, so row a takes x.mp4, the file that was b.mp4. Each row still gets one
    // file of its own.
    ASSERT_TRUE(QFile::rename(
        sandbox.file(QStringLiteral("a.mp4")), sandbox.file(QStringLiteral("y.mp4"))));
    ASSERT_TRUE(QFile::rename(
        sandbox.file(QStringLiteral("b.mp4")), sandbox.file(QStringLiteral("x.mp4"))));

    reconcile();
    const QList<MediaItem> after = rows();
    ASSERT_EQ(after.size(), 2);
    // Rows in database order take the copies in listing order (by name).
    EXPECT_EQ(after.at(0).id, before.at(0).id);
    EXPECT_EQ(after.at(0).relPath, QStringLiteral("x.mp4"));
    EXPECT_EQ(after.at(1).id, before.at(1).id);
    EXPECT_EQ(after.at(1).relPath, QStringLiteral("y.mp4"));
}

TEST_F(MediaReconcilerTest, NewNamesAreUniqueAmongLiveRows)
{
    // Every size here is different, so no new file can be matched by content to the row of the
    // removed one.
    put(QStringLiteral("intro.webm"), 10, 1);
    put(QStringLiteral("gone.mp4"), 20, 2);
    reconcile();
    ASSERT_TRUE(QFile::remove(sandbox.file(QStringLiteral("gone.mp4"))));
    put(QStringLiteral("Intro.mp4"), 30, 3);
    put(QStringLiteral("intro.mov"), 40, 4);
    put(QStringLiteral("Gone.mkv"), 50, 5); // a missing row's name is free

    const ReconcileResult result = reconcile();
    // Names are compared without regard to case, yet each keeps the case of its file. The old row
    // holds "intro", so Intro.mp4 gets "(2)" and intro.mov "(3)". Intro.mp4 is numbered first
    // although, with case ignored, .mov sorts before .mp4.
    EXPECT_EQ(displayNames(result.items),
        QStringList({QStringLiteral("Gone"), QStringLiteral("intro"), QStringLiteral("Intro (2)"),
            QStringLiteral("intro (3)")}));
    EXPECT_EQ(displayNames(result.missing), QStringList {QStringLiteral("gone")});
}

TEST_F(MediaReconcilerTest, MissingFolderReportsEveryRowAndWritesNothing)
{
    put(QStringLiteral("a.mp4"), 10, 1);
    put(QStringLiteral("b.jpg"), 10, 2);
    reconcile();
    const QList<MediaItem> before = rows();
    ASSERT_TRUE(QDir(sandbox.folder()).removeRecursively());

    const ReconcileResult result = reconcile();
    EXPECT_TRUE(result.items.isEmpty());
    EXPECT_EQ(result.missing, before);
    EXPECT_EQ(rows(), before);
    // The pass must not create the folder again, or a folder that is only away for a while would
    // look like an empty one.
    EXPECT_FALSE(QFileInfo::exists(sandbox.folder()));
}

TEST_F(MediaReconcilerTest, OverlappingPassesGiveOneRowPerFile)
{
    for (int i = 0; i < 5; ++i)
        put(QStringLiteral("clip %1.mp4").arg(i), 1000 + i, i);
    // Both passes are started before either result is awaited. If each read the rows before the
    // other had written, both would register the five files and leave ten rows.
    StartedTask<ReconcileResult> first(reconciler.reconcile(sandbox.folder()));
    StartedTask<ReconcileResult> second(reconciler.reconcile(sandbox.folder()));
    const ReconcileResult a = first.result();
    const ReconcileResult b = second.result();
    EXPECT_EQ(rows().size(), 5);
    EXPECT_EQ(a.items, b.items);
}

TEST_F(MediaReconcilerTest, PendingRenameIsAppliedInsideTheFolder)
{
    put(QStringLiteral("old.mp4"), 1000, 1);
    put(QStringLiteral("taken.mp4"), 2000, 2);
    reconcile();
    QList<MediaItem> all = rows();
    // Rows come back with old.mp4 first, so its rename is tried first and gets the name both rows
    // ask for.
    MediaItem old = all.at(0);
    old.pendingFileRename = QStringLiteral("Renamed.mp4");
    runTask(repository.upsert(old));
    MediaItem taken = all.at(1);
    taken.pendingFileRename = QStringLiteral("Renamed.mp4"); // by then taken by the first
    runTask(repository.upsert(taken));

    reconcile();
    EXPECT_FALSE(QFileInfo::exists(sandbox.file(QStringLiteral("old.mp4"))));
    EXPECT_TRUE(QFileInfo::exists(sandbox.file(QStringLiteral("Renamed.mp4"))));
    const MediaItem renamed = runTask(repository.getById(old.id)).value();
    EXPECT_EQ(renamed.fileName, QStringLiteral("Renamed.mp4"));
    EXPECT_EQ(renamed.relPath, QStringLiteral("Renamed.mp4"));
    EXPECT_EQ(renamed.pendingFileRename, std::nullopt);
    // The second rename must not overwrite the file now called Renamed.mp4. Its row stays exactly
    // as it was, pending name included, so the wish is not lost.
    EXPECT_EQ(runTask(repository.getById(taken.id)), taken);
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(MediaReconcilerTest, UnsafePendingRenameStaysPending)
{
    put(QStringLiteral("clip.mp4"), 1000, 1);
    reconcile();
    const MediaItem row = onlyRow();
    // Each name would leave the folder, enter a subfolder or name no proper file. The backslash
    // form is refused too, although a backslash is an ordinary character in a Linux file name.
    for (const char* unsafe :
        {"../escaped.mp4", "sub/clip.mp4", "..\\escaped.mp4", "..", ".", "   ", "/tmp/x.mp4"}) {
        // Starts from the clean row each time, so nothing is carried over from the name tried
        // before.
        MediaItem pending = row;
        pending.pendingFileRename = QString::fromUtf8(unsafe);
        runTask(repository.upsert(pending));
        // Made anew in each round, so the count of one below covers this pass alone.
        LogCapture log;
        const ReconcileResult result = reconcile();
        EXPECT_EQ(result.items, QList<MediaItem> {pending}) << unsafe;
        EXPECT_EQ(onlyRow(), pending) << unsafe;
        EXPECT_EQ(log.lines()
                      .filter(QStringLiteral("MediaReconciler: pending rename retry failed: "))
                      .size(),
            1)
            << unsafe;
        // The clip must be the only entry: it was not moved away, for instance to /tmp/x.mp4, and
        // no subfolder was made for "sub/clip.mp4".
        EXPECT_EQ(QDir(sandbox.folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList {QStringLiteral("clip.mp4")})
            << unsafe;
        EXPECT_FALSE(QFileInfo::exists(sandbox.outside(QStringLiteral("escaped.mp4"))));
    }
}

} // namespace
