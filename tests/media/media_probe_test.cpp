/*
 * Checks the static helpers that name and identify media files: type by extension, part files,
 * display names, ids and content fingerprints. A fingerprint is the file size, a dash and the
 * SHA-256 of the first and last 64 KiB, so large files are recognised without being read in full.
 * The tests work out the expected hash on their own from the full content, and count the bytes
 * read to show that the middle is skipped.
 */
#include "features/media/services/media_probe.h"
#include "media_test_files.h"
#include "support/task_runner.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace media_test;

namespace {

// What follows the last dot of the file name decides, in upper or lower case. A dot in a folder
// name does not count, and neither does one with nothing after it, so both give no type.
TEST(MediaProbe, TypeGoesByTheLastExtension)
{
    const struct {
        const char* path;
        std::optional<MediaType> type;
    } cases[] = {
        {"Clip.MP4", MediaType::video},
        {"photo.JPEG", MediaType::image},
        {"/a/b/still.webp", MediaType::image},
        {"x.m4v", MediaType::video},
        {"notes.txt", std::nullopt},
        {"README", std::nullopt},
        {"movie.avi", std::nullopt},
        {"clip.mp4.part", std::nullopt},
        {"folder.png/clip", std::nullopt},
        {"trailing.", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaProbe::typeForPath(QString::fromUtf8(c.path)), c.type) << c.path;
}

TEST(MediaProbe, PartFilesAndDisplayNames)
{
    // The suffix has to include the dot: a file simply named part is not a part file.
    EXPECT_TRUE(MediaProbe::isPartFile(QStringLiteral("clip.mp4.part")));
    EXPECT_TRUE(MediaProbe::isPartFile(QStringLiteral("CLIP.MP4.PART")));
    EXPECT_FALSE(MediaProbe::isPartFile(QStringLiteral("part")));
    EXPECT_FALSE(MediaProbe::isPartFile(QStringLiteral("clip.partial")));

    // The last extension is cut off and the rest trimmed. Where that would leave nothing, as with
    // three spaces before .mp4, the full file name is kept untouched.
    const struct {
        const char* fileName;
        const char* displayName;
    } names[] = {
        {"   .mp4", "   .mp4"},
        {"Sunday service.mov", "Sunday service"},
        {"  Easter  .png", "Easter"},
        {"README", "README"},
        {"archive.tar.mkv", "archive.tar"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(MediaProbe::displayNameFromFileName(QString::fromUtf8(n.fileName)),
            QString::fromUtf8(n.displayName))
            << n.fileName;
    }
}

TEST(MediaProbe, IdsAreVersionFourUuids)
{
    // The fixed 4 is the version digit, and 8, 9, a or b in the next group is the variant of a
    // random UUID.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // A set drops duplicates, so its size reaches 500 only if no id came twice.
    QSet<QString> seen;
    for (int i = 0; i < 500; ++i) {
        const QString id = MediaProbe::newId();
        EXPECT_TRUE(pattern.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 500);
}

// Lower-case hex, the same form that the fingerprint uses after its dash.
QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST(MediaProbe, FingerprintHashesHeadAndTail)
{
    QTemporaryDir dir;
    const qint64 k64 = 65536;
    // The sizes sit around the points where the ranges change. Up to 64 KiB the content is hashed
    // once. One byte more and head and tail overlap: 131,072 bytes enter the hash, 65,535 of them
    // twice. At 128 KiB they just meet, and beyond that the middle is left out.
    const struct {
        const char* name;
        qint64 size;
        // The bytes that enter the hash, from the whole content.
        std::function<QByteArray(const QByteArray&)> hashed;
    } cases[] = {
        {"empty", 0, [](const QByteArray&) { return QByteArray(); }},
        {"one byte", 1, [](const QByteArray& all) { return all; }},
        {"exactly 64 KiB, once whole", k64, [](const QByteArray& all) { return all; }},
        {"64 KiB + 1, ranges overlap", k64 + 1,
            [](const QByteArray& all) { return all.left(k64) + all.right(k64); }},
        {"128 KiB, ranges meet", 2 * k64, [](const QByteArray& all) { return all; }},
        {"1 MiB, middle unread", 1 << 20,
            [](const QByteArray& all) { return all.left(k64) + all.right(k64); }},
    };
    for (const auto& c : cases) {
        // The case name is also the file name, and the checks after the loop open two of these
        // files by it, so a renamed case has to be changed there as well.
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        const QByteArray content = patternBytes(c.size, int(c.size));
        writeFile(path, content);
        EXPECT_EQ(runTask(MediaProbe::fingerprint(path)),
            QString::number(c.size) + u'-' + sha256(c.hashed(content)))
            << c.name;
    }
    // Written out in full, so the format is also checked against a fixed text and not just against
    // the helper above.
    EXPECT_EQ(MediaProbe::fingerprintNow(dir.filePath(QStringLiteral("empty"))),
        QStringLiteral("0-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

    // Changing the middle of a large file leaves the fingerprint as it was.
    QByteArray changed = patternBytes(1 << 20, 1 << 20);
    // Offset 500,000 lies between the head, which ends at 65,536, and the tail, which starts at
    // 983,040. The XOR makes sure that the byte really changes.
    changed[500000] = char(changed[500000] ^ 0xff);
    writeFile(dir.filePath(QStringLiteral("changed")), changed);
    EXPECT_EQ(MediaProbe::fingerprintNow(dir.filePath(QStringLiteral("changed"))),
        MediaProbe::fingerprintNow(dir.filePath(QStringLiteral("1 MiB, middle unread"))));
}

TEST(MediaProbe, FingerprintErrorsReachTheCaller)
{
    QTemporaryDir dir;
    // The exception has to pass through the coroutine to whoever awaits it. A folder instead of a
    // file has to throw as well.
    EXPECT_THROW(runTask(MediaProbe::fingerprint(dir.filePath(QStringLiteral("gone.mp4")))),
        std::runtime_error);
    EXPECT_THROW(MediaProbe::fingerprintNow(dir.path()), std::runtime_error);
}

// Counts what is read through it.
class CountingFile : public QFile {
public:
    using QFile::QFile;
    qint64 bytesRead = 0;

protected:
    // Reads on the device end up here, so the count covers what is really fetched from the file. A
    // failed read returns -1 and must not lower the count.
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 got = QFile::readData(data, maxSize);
        if (got > 0)
            bytesRead += got;
        return got;
    }
};

TEST(MediaProbe, LargeFileIsFingerprintedFromTwoSmallReads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.mkv"));
    // Widened before the shift, as 4 << 30 does not fit in an int.
    const qint64 size = qint64(4) << 30;
    {
        // The inner block closes the file, so size and tail are on disk before it is opened for
        // reading.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size)); // sparse: no 4 GiB is written
        ASSERT_TRUE(file.seek(size - 4));
        file.write("tail");
    }
    CountingFile counted(path);
    // With buffering, QIODevice could fetch more than was asked for and spoil the count.
    ASSERT_TRUE(counted.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    const QString fingerprint = MediaProbe::fingerprintDevice(counted, size);
    // Two reads of 64 KiB at most, out of 4 GiB.
    EXPECT_LE(counted.bytesRead, 128 * 1024);
    EXPECT_TRUE(fingerprint.startsWith(QStringLiteral("4294967296-")));
    // The path version has to agree with the device version, so the count above also speaks for
    // the call that takes a path.
    EXPECT_EQ(runTask(MediaProbe::fingerprint(path)), fingerprint);
}

} // namespace
