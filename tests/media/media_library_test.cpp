// The library holder against a temporary media folder and media.db.
#include "features/media/data/media_repository.h"
#include "features/media/providers/media_library.h"
#include "features/media/providers/media_providers.h"
#include "features/media/services/hidden_player.h"
#include "features/media/services/media_folder.h"
#include "features/media/services/media_importer.h"
#include "features/media/services/media_poster.h"
#include "features/media/services/media_reconciler.h"
#include "media_test_files.h"
#include "platform/state/ref.h"
#include "support/fake_clock_provider.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using media_test::Sandbox;

// Fixture that builds the library through its providers, with folder, importer and poster maker
// replaced by ones that work in the sandbox. Tests steer it with folderBroken and freeBytes, and
// look at the result from two sides: settled() for the library's state and rows() for the
// database.
class MediaLibraryTest : public ::testing::Test {
protected:
    // The overrides have to be in place before library() is first called, as that call builds the
    // library. They capture this and read the flags when they run, so a test can still set them
    // after construction.
    MediaLibraryTest()
    {
        container.overrideWith(mediaFolderProvider, [this](Ref&) {
            MediaFolder::Environment environment;
            // No folder has been chosen by the user, so MediaFolder falls back to the sandbox
            // folder below.
            environment.readOverride = [] { return std::optional<QString>(); };
            environment.defaultFolder = [this] { return sandbox.folder(); };
            environment.createDirectories
                = [this](const std::filesystem::path& path, std::error_code& error) {
                      // Checked on each call, so a test can make the folder fail just by setting
                      // the flag.
                      if (folderBroken)
                          error = std::make_error_code(std::errc::io_error);
                      else
                          std::filesystem::create_directories(path, error);
                  };
            return std::make_unique<MediaFolder>(environment);
        });
        container.overrideWith(mediaImporterProvider, [this](Ref& ref) {
            // Unlike a fixed answer, freeBytes is read each time the importer asks. While it is
            // empty, the volume gives no answer and imports go ahead.
            return std::make_unique<MediaImporter>(ref.watch(mediaRepositoryProvider), clock,
                [this](QString) -> QCoro::Task<std::optional<qint64>> { co_return freeBytes; });
        });
        container.overrideWith(mediaPosterProvider, [this](Ref&) {
            return std::make_unique<MediaPoster>(clock, sandbox.outside(QStringLiteral("posters")));
        });
    }

    // The first call builds the library and starts its first load; rows and files that this load
    // should find must exist before it.
    MediaLibrary& library() { return container.read(mediaLibraryProvider); }
    // The library once it has settled after whatever was asked of it.
    const MediaLibraryState& settled()
    {
        // The load needs the event loop, so this polls instead of reading the state directly.
        // Tests call it again after each operation rather than keep the reference, because the
        // state may have been replaced.
        EXPECT_TRUE(waitUntil([this] { return !library().state().isLoading(); }));
        return library().state().value();
    }
    QStringList names()
    {
        QStringList out;
        for (const MediaItem& item : settled().items)
            out << item.displayName;
        return out;
    }
    // Reads the table directly, so rows that the library does not list can be seen as well.
    QList<MediaItem> rows() { return runTask(repository.getAll()); }
    // A row of the database for a file named `relPath`, whether it exists or not.
    MediaItem rowFor(const QString& id, const QString& relPath, MediaType type = MediaType::video)
    {
        MediaItem item;
        item.id = id;
        item.displayName = id;
        item.fileName = relPath;
        item.relPath = relPath;
        item.type = type;
        // Cannot equal a real fingerprint, which is the size followed by a hexadecimal SHA-256.
        item.contentHash = QStringLiteral("0-none");
        item.createdAt = QDateTime::fromMSecsSinceEpoch(FakeClock::kStartWallMs);
        // Written past the library, which learns of the row only when it next reads the database.
        runTask(repository.upsert(item));
        return item;
    }

    // Declared before the container, so it is destroyed after it, and the folder still exists
    // while the providers' objects go away.
    Sandbox sandbox;
    ProviderContainer container;
    // Bound to the clock that useFakeClock installs in the container, so the container has to be
    // declared first.
    FakeClock& clock = useFakeClock(container);
    MediaRepository repository;
    bool folderBroken = false;
    std::optional<qint64> freeBytes;
};

TEST_F(MediaLibraryTest, ListsTheFolderAndARefreshDuringAnotherGivesOneRowPerFile)
{
    // Two files without rows: the load has to create the rows itself.
    media_test::writeImage(sandbox.file(QStringLiteral("b.png")));
    media_test::writeImage(sandbox.file(QStringLiteral("A.jpg")));
    library(); // the build's own load runs now
    // Both refreshes are asked for while the first load may still be running. Only the third is
    // awaited, and the second must be over by then.
    StartedTask<> second(library().refresh());
    StartedTask<> third(library().refresh());
    third.result();
    EXPECT_TRUE(second.done());
    EXPECT_EQ(settled().folderPath, QDir(sandbox.folder()).absolutePath());
    EXPECT_EQ(names(), (QStringList {"A", "b"}));
    // Up to three loads saw the same two files, yet there is one row for each and no duplicates.
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(MediaLibraryTest, AFolderThatIsNotReadyIsAnEmptyLibraryThatImportsNothing)
{
    // The existing folder has to go first, so that the library depends on creating it, which
    // folderBroken then makes fail. Both come before the first settled().
    QDir(sandbox.folder()).removeRecursively();
    folderBroken = true;
    const MediaItem row = rowFor(QStringLiteral("r1"), QStringLiteral("clip.mp4"));
    // The row is in the database, but without a folder the state has neither a path nor items.
    EXPECT_EQ(settled().folderPath, std::nullopt);
    EXPECT_TRUE(settled().items.isEmpty());

    const QString source = sandbox.outside(QStringLiteral("photo.png"));
    media_test::writeImage(source);
    // The result is an empty list, not one failure per file.
    EXPECT_TRUE(runTask(library().importFiles({source})).isEmpty());
    // Deleting works on the database even without a folder: the row goes although there is no file
    // to remove.
    runTask(library().deleteMedia(row.id));
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(QFile::exists(source));
}

TEST_F(MediaLibraryTest, DeletingRemovesFileAndRowButNeverFollowsAPathOutOfTheFolder)
{
    // Has to be the same path as in the poster override of the fixture.
    const QString posters = sandbox.outside(QStringLiteral("posters"));
    QDir().mkpath(posters);
    const QString poster = QDir(posters).filePath(QStringLiteral("gone.jpg"));
    media_test::writeFile(poster, "poster");
    MediaItem gone = rowFor(QStringLiteral("gone"), QStringLiteral("gone.mp4"));
    // The second upsert has the same id, so it updates the row with the poster path and adds none.
    gone.posterPath = poster;
    runTask(repository.upsert(gone));

    media_test::writeImage(sandbox.file(QStringLiteral("here.png")));
    media_test::writeImage(sandbox.outside(QStringLiteral("outside.png")));
    // This path climbs out of the media folder to a file that exists, so following it would delete
    // outside.png.
    rowFor(QStringLiteral("escape"), QStringLiteral("../outside.png"), MediaType::image);
    settled();
    const QString hereId = settled().items.value(0).id;
    // Neither the row without a file nor the one that points outside is listed; here.png got its
    // row from the load.
    ASSERT_EQ(names(), QStringList {"here"});

    // The first two ids are not in the list, so deleting has to find them in the database. All
    // three rows go, but here.png is the only file removed.
    runTask(library().deleteMedia(QStringLiteral("gone")));
    runTask(library().deleteMedia(QStringLiteral("escape")));
    runTask(library().deleteMedia(hereId));
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(QFile::exists(poster)) << "the poster outlives its row";
    EXPECT_TRUE(QFile::exists(sandbox.outside(QStringLiteral("outside.png"))));
    EXPECT_FALSE(QFile::exists(sandbox.file(QStringLiteral("here.png"))));
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(MediaLibraryTest, RenameChangesTheRowButNotTheFile)
{
    media_test::writeImage(sandbox.file(QStringLiteral("old.png")));
    // The id was given by the load, so it has to be read from the state.
    const QString id = settled().items.value(0).id;
    runTask(library().rename(id, QStringLiteral("Welcome slide")));
    EXPECT_EQ(names(), QStringList {"Welcome slide"});
    // The display name and the file name are separate: after the rename the item still points to
    // old.png.
    EXPECT_EQ(settled().items.value(0).fileName, QStringLiteral("old.png"));
    EXPECT_TRUE(QFile::exists(sandbox.file(QStringLiteral("old.png"))));
}

TEST_F(MediaLibraryTest, ImportsInOrderAndKeepsGoingPastAFileWithoutSpace)
{
    // Against 100,000 free bytes the 200,000 of big.png cannot fit, while the two small images
    // can. The figure stays the same through the run, as the fake does not subtract what was
    // imported.
    freeBytes = 100000;
    const QString a = sandbox.outside(QStringLiteral("a.png"));
    const QString big = sandbox.outside(QStringLiteral("big.png"));
    const QString c = sandbox.outside(QStringLiteral("c.png"));
    media_test::writeImage(a);
    media_test::writeFile(big, media_test::patternBytes(200000));
    media_test::writeImage(c);
    settled();
    // There is one result per source, in the order given, so the refusal in the middle can be
    // matched to its file.
    const QList<ImportResult> results = runTask(library().importFiles({a, big, c}));
    QList<ImportStatus> statuses;
    for (const ImportResult& result : results)
        statuses << result.status;
    EXPECT_EQ(statuses,
        (QList<ImportStatus> {
            ImportStatus::imported, ImportStatus::notEnoughSpace, ImportStatus::imported}));
    EXPECT_EQ(names(), (QStringList {"a", "c"}));
}

TEST_F(MediaLibraryTest, AnImportedVideoGetsItsPosterInOneRunAtATime)
{
    const QString clip = sandbox.outside(QStringLiteral("Intro.mp4"));
    media_test::writeVideo(clip);
    // Waits for the first load, so the import does not run into it.
    settled();
    EXPECT_EQ(runTask(library().importFiles({clip})).value(0).status, ImportStatus::imported);
    // importFiles started the poster run: a second call returns at once.
    EXPECT_TRUE(library().posterRunInProgress());
    StartedTask<> again(library().ensurePosters());
    EXPECT_TRUE(again.done());

    // Once the player reports the picture, the settle runs on the clock.
    ASSERT_TRUE(waitUntil(
        [&] {
            return clock.activeTimers() > 0
                && clock.msUntilNextTimer() <= MediaPoster::kSettle.count();
        },
        15000));
    clock.advance(MediaPoster::kSettle);
    ASSERT_TRUE(waitUntil([&] { return !library().posterRunInProgress(); }, 15000));
    const MediaItem item = settled().items.value(0);
    ASSERT_TRUE(item.posterPath);
    // The poster is named after the item's id, so a rename does not affect it.
    EXPECT_EQ(QFileInfo(*item.posterPath).fileName(), item.id + QStringLiteral(".jpg"));
    EXPECT_TRUE(QFile::exists(*item.posterPath));
    // The player may go away a little after the run has ended, hence the polling.
    EXPECT_TRUE(waitUntil([] { return HiddenPlayer::liveCount() == 0; }, 15000));

    // With every poster present, a run makes nothing and leaves the state alone.
    runTask(library().ensurePosters());
    EXPECT_EQ(HiddenPlayer::liveCount(), 0);
}

} // namespace
