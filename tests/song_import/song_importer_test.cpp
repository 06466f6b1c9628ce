/*
 * Checks what the song importers share: the factory that picks one for a source, the names a
 * folder walk passes over, and the exception types that tell a missing folder from a locked one.
 * The folder test drives the importers through the SongImporter interface alone, so one loop
 * covers several sources.
 */
#include "features/songs/services/easyworship_importer.h"
#include "features/songs/services/freeshow_importer.h"
#include "features/songs/services/propresenter_importer.h"
#include "fixtures/song_import_fixture.h"
#include "support/file_modes.h"
#include "support/task_runner.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(SongImporterTest, EachSourceHasItsImporterButManual)
{
    EXPECT_NE(
        dynamic_cast<ProPresenterImporter*>(importerFor(SongSource::propresenter).get()), nullptr);
    EXPECT_NE(
        dynamic_cast<EasyWorshipImporter*>(importerFor(SongSource::easyworship).get()), nullptr);
    EXPECT_NE(dynamic_cast<FreeShowImporter*>(importerFor(SongSource::freeshow).get()), nullptr);
    // Caught by hand because the message is checked too; FAIL is reached when nothing is thrown.
    try {
        importerFor(SongSource::manual);
        FAIL() << "manual has no importer";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No directory importer for manual source");
    }
}

TEST(SongImporterTest, PassesOverHiddenAndSkippedNamesExactly)
{
    EXPECT_EQ(skippedFolderNames().size(), 30);
    for (const char* name :
        {"node_modules", "Saved Application State", "$Recycle.Bin", "Temp", ".git", ".x"})
        EXPECT_TRUE(isSkippedSongWalkName(QString::fromLatin1(name))) << name;
    // temp differs from the skipped Temp in case alone.
    for (const char* name : {"temp", "Build", "Songs", "EasyWorship"})
        EXPECT_FALSE(isSkippedSongWalkName(QString::fromLatin1(name))) << name;
}

// A missing folder, a refused listing and a damaged database are told apart by their types.
TEST(SongImporterTest, FolderFailuresRaiseTheirOwnTypes)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("gone"));
    for (const SongSource source :
        {SongSource::propresenter, SongSource::easyworship, SongSource::freeshow}) {
        const std::unique_ptr<SongImporter> importer = importerFor(source);
        EXPECT_THROW(runTask(importer->parseFromDirectory(missing)), SongFolderNotFoundError);
        // Counting a missing folder gives 0 where parsing it throws.
        EXPECT_EQ(runTask(importer->countFilesAtPath(missing)), 0);
    }
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser reads every folder";
    const QString locked = dir.filePath(QStringLiteral("lib/locked"));
    // The locked folder lies one level below the one scanned, so a refusal deeper in the walk must
    // stop the whole scan.
    ASSERT_TRUE(writeFixtureFile(locked + QStringLiteral("/a.show"), QByteArray("[]")));
    ASSERT_TRUE(setFileMode(locked, 0));
    for (const SongSource source : {SongSource::propresenter, SongSource::freeshow}) {
        const std::unique_ptr<SongImporter> importer = importerFor(source);
        EXPECT_THROW(runTask(importer->parseFromDirectory(dir.filePath(QStringLiteral("lib")))),
            SongFolderAccessError);
        EXPECT_THROW(runTask(importer->countFilesAtPath(dir.filePath(QStringLiteral("lib")))),
            SongFolderAccessError);
    }
    // Without its mode back, the folder could not be listed and QTemporaryDir could not delete it.
    setFileMode(locked, 0700);
}

} // namespace
