/*
 * Runs real imports from a temporary sandbox into its media folder and checks three things after
 * each: the returned status, the files in the folder and the rows in the repository. Sources are
 * made outside the folder, and importFile drives the importer's coroutine to its end, so a test
 * can look at disk and database straight afterwards. The fixture's importer gets no answer about
 * free space. Tests that need a full volume or a copy that breaks build a second importer over the
 * same repository and clock, with their own free-space function or hooks.
 */
#include "features/media/data/media_repository.h"
#include "features/media/services/media_importer.h"
#include "features/media/services/media_probe.h"
#include "media_test_files.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace media_test;

namespace {

// Gives the importer a free-space answer that is the same for whatever path it asks about; nullopt
// stands for a volume that gives no answer. The coroutine reads bytes out of the lambda object, so
// that object has to outlive the task it returned.
MediaImporter::FreeSpace fixedFree(std::optional<qint64> bytes)
{
    return [bytes](QString) -> QCoro::Task<std::optional<qint64>> { co_return bytes; };
}

class MediaImporterTest : public ::testing::Test {
protected:
    // Blocks until the import is over, so the result and the folder can be compared at once. The
    // overload below uses the fixture's importer and passes no collection.
    ImportResult importFile(const QString& source, MediaImporter& importer,
        std::optional<QString> collection = std::nullopt)
    {
        return runTask(importer.import(source, QDir(sandbox.folder()), collection));
    }
    ImportResult importFile(const QString& source) { return importFile(source, importer); }
    // Hidden files are listed too, so a leftover temporary file that starts with a dot would also
    // fail the comparison. The order is by name, which lets tests compare whole lists.
    QStringList folderEntries() const
    {
        return QDir(sandbox.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Makes a file outside the media folder. The bytes are a pattern and no real media, so the
    // imports that use it depend on the extension and the copy, not on playable content.
    QString source(const QString& name, qint64 size, int seed = 1)
    {
        const QString path = sandbox.outside(name);
        writeFile(path, patternBytes(size, seed));
        return path;
    }

    Sandbox sandbox;
    FakeClock clock;
    MediaRepository repository;
    // Initialised from repository and clock, so it has to stay declared after both.
    MediaImporter importer {repository, clock, fixedFree(std::nullopt)};
};

TEST_F(MediaImporterTest, ImportsAVideoAndRegistersIt)
{
    const QString clip = sandbox.outside(QStringLiteral("Sunday Loop.mp4"));
    writeVideo(clip);
    const QByteArray original = readFile(clip);
    // Read before the import, so the last check can show that the source kept its modification
    // time.
    const QDateTime modified = QFileInfo(clip).lastModified();

    const ImportResult result = importFile(clip, importer, QStringLiteral("col-7"));
    // Has to be an ASSERT: the next line dereferences the item, which a failed import may not
    // have.
    ASSERT_EQ(result.status, ImportStatus::imported);
    const MediaItem& item = *result.item;
    EXPECT_EQ(item.displayName, QStringLiteral("Sunday Loop"));
    EXPECT_EQ(item.fileName, QStringLiteral("Sunday Loop.mp4"));
    EXPECT_EQ(item.relPath, QStringLiteral("Sunday Loop.mp4"));
    EXPECT_EQ(item.type, MediaType::video);
    EXPECT_EQ(item.sizeBytes, original.size());
    EXPECT_EQ(item.contentHash, MediaProbe::fingerprintNow(clip));
    EXPECT_EQ(item.collectionId, QStringLiteral("col-7"));
    // The dim value and the loop flag were not passed in; they are what a fresh import starts
    // with.
    EXPECT_EQ(item.dimPct, 35);
    EXPECT_TRUE(item.loopOn);
    // The creation time comes from the fake clock, which nothing has advanced, so it can be
    // compared exactly.
    EXPECT_EQ(item.createdAt.toMSecsSinceEpoch(), FakeClock::kStartWallMs);
    // Compares the whole item with the stored row, so a field that is returned but not saved is
    // caught.
    EXPECT_EQ(runTask(repository.getById(item.id)), item);
    EXPECT_EQ(readFile(sandbox.file(item.fileName)), original);
    EXPECT_EQ(folderEntries(), QStringList {QStringLiteral("Sunday Loop.mp4")});
    // The source is never changed.
    EXPECT_EQ(readFile(clip), original);
    EXPECT_EQ(QFileInfo(clip).lastModified(), modified);

    // The upper-case extension shows that letter case does not matter when the type is chosen.
    const QString picture = sandbox.outside(QStringLiteral("still.JPG"));
    writeImage(picture);
    EXPECT_EQ(importFile(picture).item->type, MediaType::image);
}

TEST_F(MediaImporterTest, UnsupportedFilesTouchNothing)
{
    // The three names cover an extension that is not supported, a supported one hidden behind
    // .part, and no extension at all. A new LogCapture in each round keeps the count of one line
    // per file from adding up.
    for (const char* name : {"notes.pdf", "clip.mp4.part", "README"}) {
        LogCapture log;
        EXPECT_EQ(importFile(source(QString::fromUtf8(name), 100)).status,
            ImportStatus::unsupportedFormat)
            << name;
        EXPECT_EQ(log.lines().filter(QStringLiteral("unsupportedFormat")).size(), 1) << name;
    }
    EXPECT_TRUE(folderEntries().isEmpty());
    EXPECT_TRUE(runTask(repository.getAll()).isEmpty());
}

TEST_F(MediaImporterTest, ChecksFreeSpaceWithMargin)
{
    // The two sizes lie on either side of a five percent margin: 960,000 needs 1,008,000 bytes and
    // is refused with 1,000,000 free, while 952,380 needs 999,999 and fits.
    MediaImporter tight {repository, clock, fixedFree(1'000'000)};
    EXPECT_EQ(importFile(source(QStringLiteral("big.mp4"), 960'000), tight).status,
        ImportStatus::notEnoughSpace);
    EXPECT_TRUE(folderEntries().isEmpty());
    EXPECT_EQ(importFile(source(QStringLiteral("fits.mp4"), 952'380), tight).status,
        ImportStatus::imported);

    // No answer about the volume: go ahead.
    EXPECT_EQ(importFile(source(QStringLiteral("unknown.mp4"), 10)).status, ImportStatus::imported);

    // An empty file fits on a full volume, one byte does not. The last two checks use sizes near
    // the top of qint64, where adding the margin to the size would overflow if it were done in
    // plain 64-bit arithmetic.
    EXPECT_TRUE(MediaImporter::tooLittleSpace(0, 1));
    EXPECT_FALSE(MediaImporter::tooLittleSpace(0, 0));
    EXPECT_FALSE(MediaImporter::tooLittleSpace(
        std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() / 2));
    EXPECT_TRUE(MediaImporter::tooLittleSpace(
        std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()));
}

TEST_F(MediaImporterTest, NamesAreMadeUnique)
{
    // The same source is imported twice. The second copy is not merged with the first; it gets its
    // own file and row, and the number goes before the extension.
    const QString clip = source(QStringLiteral("clip.mp4"), 500);
    const ImportResult first = importFile(clip);
    const ImportResult second = importFile(clip);
    EXPECT_EQ(first.item->fileName, QStringLiteral("clip.mp4"));
    EXPECT_EQ(first.item->displayName, QStringLiteral("clip"));
    EXPECT_EQ(second.item->fileName, QStringLiteral("clip (2).mp4"));
    EXPECT_EQ(second.item->displayName, QStringLiteral("clip (2)"));

    // A row named intro whose file is missing still holds the name; the file name is free.
    MediaItem intro = *first.item;
    // Needs a new id, or the upsert would overwrite the row of the first import instead of adding
    // one.
    intro.id = MediaProbe::newId();
    intro.displayName = QStringLiteral("intro");
    intro.fileName = intro.relPath = QStringLiteral("gone.mp4");
    runTask(repository.upsert(intro));
    // File name and display name are made unique separately. Intro.mov is free in the folder, but
    // the row called intro already holds the display name, as letter case is ignored, so only the
    // display name gets the number.
    const ImportResult third = importFile(source(QStringLiteral("Intro.mov"), 10));
    EXPECT_EQ(third.item->fileName, QStringLiteral("Intro.mov"));
    EXPECT_EQ(third.item->displayName, QStringLiteral("Intro (2)"));
}

TEST_F(MediaImporterTest, SameNamesDroppedTogetherGetTwoFiles)
{
    // Size and seed differ between the two sources, so swapped or mixed contents would show when
    // the copies are read back.
    const QString first = source(QStringLiteral("clip.mp4"), 300'000, 1);
    QDir().mkpath(sandbox.outside(QStringLiteral("other")));
    const QString second = sandbox.outside(QStringLiteral("other/clip.mp4"));
    writeFile(second, patternBytes(200'000, 2));

    // Both imports are started before either result is awaited, so they compete for clip.mp4.
    // Which one gets the number is left open: each copy is looked up through the name in its own
    // result.
    StartedTask<ImportResult> a(importer.import(first, QDir(sandbox.folder())));
    StartedTask<ImportResult> b(importer.import(second, QDir(sandbox.folder())));
    const ImportResult one = a.result();
    const ImportResult two = b.result();
    ASSERT_EQ(one.status, ImportStatus::imported);
    ASSERT_EQ(two.status, ImportStatus::imported);
    EXPECT_EQ(readFile(sandbox.file(one.item->fileName)), readFile(first));
    EXPECT_EQ(readFile(sandbox.file(two.item->fileName)), readFile(second));
    // The numbered name sorts first because a space comes before a dot.
    EXPECT_EQ(
        folderEntries(), QStringList({QStringLiteral("clip (2).mp4"), QStringLiteral("clip.mp4")}));
}

TEST_F(MediaImporterTest, StalePartFileIsReplaced)
{
    // The leftover has the name of the target plus .part. It must neither block the import nor
    // leave its bytes in the finished file.
    writeFile(sandbox.file(QStringLiteral("clip.mp4.part")), "left from a crash");
    const QString clip = source(QStringLiteral("clip.mp4"), 3000);
    EXPECT_EQ(importFile(clip).status, ImportStatus::imported);
    EXPECT_EQ(folderEntries(), QStringList {QStringLiteral("clip.mp4")});
    EXPECT_EQ(readFile(sandbox.file(QStringLiteral("clip.mp4"))), readFile(clip));
}

TEST_F(MediaImporterTest, FailedCopiesLeaveNothingBehind)
{
    const QString clip = source(QStringLiteral("clip.mp4"), 5000);
    // Writes part of the copy, then fails as the disk would.
    const auto failingCopy = [](int code) {
        return [code](const std::filesystem::path&, const std::filesystem::path& to,
                   std::error_code& error) {
            // The path's native bytes are decoded to a QString for QFile. The file closes when the
            // lambda returns, so the half copy is on disk by the time the importer sees the error
            // and has something to remove.
            QFile part(QFile::decodeName(QByteArray::fromStdString(to.native())));
            part.open(QIODevice::WriteOnly);
            part.write("half");
            error = std::error_code(code, std::system_category());
        };
    };
    // The first hook runs once the source length is known, the second takes the place of the copy.
    // ENOSPC is reported as lack of space and not as a general error. In the last case 5000 bytes
    // were measured but 1000 are left to copy, so the verification fails.
    const struct {
        const char* name;
        MediaImporter::Hooks hooks;
        ImportStatus status;
    } cases[] = {
        {"disk full", {nullptr, failingCopy(ENOSPC)}, ImportStatus::notEnoughSpace},
        {"input/output error", {nullptr, failingCopy(EIO)}, ImportStatus::error},
        {"source shrinks after its length was read",
            {[clip] { QFile(clip).resize(1000); }, nullptr}, ImportStatus::verifyFailed},
    };
    for (const auto& c : cases) {
        // Restores the full 5000 bytes, so no case depends on what an earlier one did to the
        // source.
        writeFile(clip, patternBytes(5000, 1));
        MediaImporter hooked {repository, clock, fixedFree(std::nullopt), c.hooks};
        LogCapture log;
        EXPECT_EQ(importFile(clip, hooked).status, c.status) << c.name;
        EXPECT_TRUE(folderEntries().isEmpty()) << c.name;
        EXPECT_TRUE(runTask(repository.getAll()).isEmpty()) << c.name;
        // One log line per failure has to name the source path.
        EXPECT_EQ(log.lines().filter(clip).size(), 1) << c.name;
    }

    EXPECT_EQ(
        importFile(sandbox.outside(QStringLiteral("absent.mp4"))).status, ImportStatus::error);
    // Root can read a file without permission bits, so the import would succeed there and the
    // check is skipped.
    if (geteuid() != 0) {
        ASSERT_TRUE(QFile::setPermissions(clip, QFileDevice::Permissions {}));
        EXPECT_EQ(importFile(clip).status, ImportStatus::error);
        EXPECT_TRUE(folderEntries().isEmpty());
    }
}

} // namespace
