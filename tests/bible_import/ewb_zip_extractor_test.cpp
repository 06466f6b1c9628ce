/*
 * Checks how Bible files are found in and unpacked from zip archives, and how a quick peek tells
 * whether an archive lists an .ewb at all. Archives are built in a temporary folder, extract
 * unpacks them into its "out" subfolder, and the tests compare file names, diagnostics lines and
 * log output. The peek remembers its answers by size and modification time, so tests that rewrite
 * an archive have to control both.
 */
#include "bible_import/zip_fixture.h"
#include "features/bibles/services/ewb_zip_extractor.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/task_runner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class EwbZipTest : public ::testing::Test {
protected:
    // The output folder is made here, before any extraction. A failed ASSERT in SetUp keeps the
    // test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(out()));
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QString out() const { return dir.filePath("out"); }

    // Diagnostics pile up over several calls, so a test that extracts twice clears them in
    // between. The output folder is likewise shared.
    QStringList extract(const QString& zip, bool ewbOnly, EwbZipLimits limits = {})
    {
        auto task = extractBiblesFromZip(zip, out(), diagnostics, ewbOnly, limits);
        return runTask(std::move(task));
    }

    bool peek(const QString& zip)
    {
        auto task = zipListsEwb(zip);
        return runTask(std::move(task));
    }

    // Drops the folder part, since the temporary path differs from run to run.
    static QStringList names(const QStringList& files)
    {
        QStringList out;
        for (const QString& f : files)
            out.append(QFileInfo(f).fileName());
        return out;
    }

    QTemporaryDir dir;
    QStringList diagnostics;
};

} // namespace

TEST_F(EwbZipTest, EwbOnlyTakesTheEwbEntriesAlone)
{
    // The upper-case extension must match too. notes.db has a genuine SQLite header and is still
    // left out, because this mode goes by the extension alone.
    zip_fixture::write(path("x.zip"),
        zip_fixture::archive({{"KJV.EWB", zip_fixture::sqliteHeader() + "kjv"},
            {"notes.db", zip_fixture::sqliteHeader()}}));
    const QStringList files = extract(path("x.zip"), true);
    EXPECT_EQ(names(files), QStringList {"0_KJV.EWB"});
    QFile written(files.value(0));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), zip_fixture::sqliteHeader() + "kjv");
    EXPECT_EQ(diagnostics, QStringList {"zip x.zip: entries=[KJV.EWB,notes.db] extracted=1"});
}

TEST_F(EwbZipTest, WithoutEwbOnlyDatabasesAreTakenByNameOrByTheirHeader)
{
    // Bible.db is taken for its name despite its content, data.bin for its header despite its
    // name. "tiny" is shorter than the 16-byte header, and readme.txt is long enough but does not
    // match. The last entry ends in a backslash, leaves no file name after it and gets bible.ewb
    // instead.
    zip_fixture::write(path("x.zip"),
        zip_fixture::archive({{"a/", {}}, {"a/b/Bible.db", "anything"},
            {"readme.txt", "just text, long enough to have sixteen bytes"},
            {"data.bin", zip_fixture::sqliteHeader() + QByteArray(100000, 'x')}, {"tiny", "SQLite"},
            {"sub\\", zip_fixture::sqliteHeader()}}));
    LogCapture log;
    const QStringList files = extract(path("x.zip"), false);
    // The prefix counts the files taken, not the entries: data.bin comes fourth in the archive and
    // still gets 1.
    EXPECT_EQ(names(files), (QStringList {"0_Bible.db", "1_data.bin", "2_bible.ewb"}));
    // 16 header bytes plus 100000: the bytes read to recognise the file must be written out as
    // well.
    EXPECT_EQ(QFileInfo(files.value(1)).size(), 100016);
    EXPECT_EQ(diagnostics,
        QStringList {
            "zip x.zip: entries=[a/b/Bible.db,readme.txt,data.bin,tiny,sub\\] extracted=3"});
    EXPECT_EQ(log.linesStartingWith("[bibles] zip "),
        QStringList {"[bibles] zip " + path("x.zip")
            + ": entries=[a/b/Bible.db, readme.txt, data.bin, tiny, sub\\] extracted=3"});
}

TEST_F(EwbZipTest, LongEntryListsAreClippedInTheDiagnostics)
{
    QList<zip_fixture::Entry> entries;
    // Thirty names of 18 or 19 characters and 29 commas make 589 characters, well past the 220
    // kept before the ellipsis.
    for (int i = 0; i < 30; ++i)
        entries.append({QStringLiteral("entry-number-%1.txt").arg(i), "x"});
    zip_fixture::write(path("x.zip"), zip_fixture::archive(entries));
    extract(path("x.zip"), false);
    ASSERT_EQ(diagnostics.size(), 1);
    const QString line = diagnostics.first();
    const QString prefix = "zip x.zip: entries=[";
    ASSERT_TRUE(line.startsWith(prefix));
    EXPECT_EQ(line.indexOf(QChar(0x2026)), prefix.size() + 220);
    EXPECT_TRUE(line.endsWith(QString(QChar(0x2026)) + "] extracted=0"));
}

TEST_F(EwbZipTest, CorruptArchivesAndOversizedEntriesEndTheReadWithALine)
{
    // Starts with a zip signature, so it is the reading of the archive that fails.
    zip_fixture::write(path("bad.zip"), "PK\x03\x04 this is no archive");
    LogCapture log;
    EXPECT_TRUE(extract(path("bad.zip"), false).isEmpty());
    ASSERT_EQ(diagnostics.size(), 1);
    EXPECT_TRUE(diagnostics.first().startsWith("zip bad.zip: READ FAILED "))
        << diagnostics.first().toStdString();
    EXPECT_EQ(
        log.linesStartingWith("[bibles] failed to read zip " + path("bad.zip") + ": ").size(), 1);

    // A small archive whose second entry inflates past the entry ceiling: the first stays, the
    // half-written second is removed.
    diagnostics.clear();
    // With a ceiling of 1000 bytes, the 500 of a.ewb pass and the 5000 of b.ewb do not.
    zip_fixture::write(path("bomb.zip"),
        zip_fixture::archive({{"a.ewb", QByteArray(500, 'a')}, {"b.ewb", QByteArray(5000, 'b')}}));
    const QStringList files = extract(path("bomb.zip"), true, {.maxEntryBytes = 1000});
    EXPECT_EQ(names(files), QStringList {"0_a.ewb"});
    // The returned list alone would not reveal a partial file left on disk.
    EXPECT_EQ(QDir(out()).entryList(QDir::Files), QStringList {"0_a.ewb"});
    ASSERT_EQ(diagnostics.size(), 1);
    EXPECT_TRUE(diagnostics.first().startsWith("zip bomb.zip: READ FAILED entry b.ewb inflates"))
        << diagnostics.first().toStdString();
}

TEST_F(EwbZipTest, ArchivesAboveSixtyFourMebibytesAreNeverRead)
{
    // Data in front of an archive is allowed (self-extracting archives have it), which gives
    // archives of an exact size.
    const QByteArray zip = zip_fixture::archive({{"a.ewb", zip_fixture::sqliteHeader()}});
    // 64 * 1024 * 1024 bytes, and inclusive: an archive of exactly this size is read, one byte
    // more is refused.
    const qint64 cap = 67108864;
    zip_fixture::write(path("x.zip"), QByteArray(cap - zip.size(), '\0') + zip);
    ASSERT_EQ(QFileInfo(path("x.zip")).size(), cap);
    EXPECT_TRUE(peek(path("x.zip")));
    EXPECT_EQ(names(extract(path("x.zip"), true)), QStringList {"0_a.ewb"});

    // The extra byte also changes the size the peek remembers, so the earlier true is not reused.
    zip_fixture::write(path("x.zip"), QByteArray(cap + 1 - zip.size(), '\0') + zip);
    diagnostics.clear();
    EXPECT_FALSE(peek(path("x.zip")));
    EXPECT_TRUE(extract(path("x.zip"), true).isEmpty());
    // Both figures read 64 because one byte over the cap disappears in whole megabytes.
    EXPECT_EQ(diagnostics, QStringList {"zip x.zip: skipped (64 MB > 64 MB cap)"});
}

TEST_F(EwbZipTest, PeekAnswersFromMemoryUntilTheArchiveChanges)
{
    const QByteArray listsEwb = zip_fixture::archive({{"dir/", {}}, {"dir/Bible.EWB", "x"}});
    const QByteArray listsNone = zip_fixture::archive({{"notes.ewb/", {}}, {"a.txt", "x"}});
    zip_fixture::write(path("none.zip"), listsNone);
    EXPECT_FALSE(peek(path("none.zip"))); // a folder named like a Bible does not count

    const QString zip = path("Bibles.zip");
    zip_fixture::write(zip, listsEwb);
    EXPECT_TRUE(peek(zip));

    // Same size and time: the remembered answer stands, the garbage is never read.
    const QDateTime modified = QFileInfo(zip).lastModified();
    // Garbage of equal length keeps the size. Writing it moves the modification time, which the
    // next block sets back.
    zip_fixture::write(zip, QByteArray(listsEwb.size(), 'g'));
    {
        QFile file(zip);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    EXPECT_TRUE(peek(zip));

    // Touched: read again, and now it is no archive at all.
    {
        QFile file(zip);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Five seconds later with the size unchanged, so the time alone must make the remembered
        // answer stale.
        ASSERT_TRUE(file.setFileTime(modified.addSecs(5), QFileDevice::FileModificationTime));
    }
    // Started only now, so the one line expected belongs to this last peek, which reports the
    // failure and answers false.
    LogCapture log;
    EXPECT_FALSE(peek(zip));
    EXPECT_EQ(log.linesStartingWith("[bibles] zip peek failed for " + zip + ": ").size(), 1);
}

TEST_F(EwbZipTest, CloudAndSystemFoldersAreNeverPeeked)
{
    // This archive does list an .ewb, so a false answer can only come from the folder it lies in.
    // The odd capitals in one path require a match that ignores case.
    const QByteArray listsEwb = zip_fixture::archive({{"Bible.ewb", "x"}});
    for (const char* folder :
        {"OneDrive/Docs", "Library/APPLICATION SUPPORT/x", "iCloud", "AppData/Roaming"}) {
        ASSERT_TRUE(QDir().mkpath(path(folder)));
        const QString zip = path(folder) + "/b.zip";
        zip_fixture::write(zip, listsEwb);
        EXPECT_FALSE(peek(zip)) << folder;
    }
}
