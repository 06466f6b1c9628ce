// The service's log stays small however often a client makes it write: repeated lines are summed
// up, and the file on disk is rotated under a size bound.

#include "service/log/repeated_lines.h"
#include "service/log/rotating_log_file.h"
#include "support/fake_clock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using service::RepeatedLines;
using service::RotatingLogFile;

namespace {

const QString kRefused = QStringLiteral("orlinde-service: a sign-in was refused");

// The number a summary line gives, 0 when the line is none.
qint64 repeatsIn(const QString& line)
{
    // Both "1 more time in" and "2999 more times in" match. A total such as "30 more lines" does
    // not and gives 0, as does a line written in full.
    static const QRegularExpression more(QStringLiteral(": (\\d+) more times? in "));
    const auto match = more.match(line);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

} // namespace

TEST(RepeatedLines, AnHourOfRefusalsWritesTwoLinesAMinuteThatCountThemAll)
{
    FakeClock clock;
    QStringList written;
    qint64 bytes = 0;
    {
        RepeatedLines lines(clock, RepeatedLines::defaultWindow, [&](const QString& line) {
            written.append(line);
            bytes += line.toUtf8().size() + 1;
        });
        // One device at 50 refusals a second (sped down: the same holds at any rate), from
        // one loopback address after another, for an hour.
        qint64 sent = 0;
        for (int second = 0; second < 3600; ++second) {
            for (int i = 0; i < 50; ++i, ++sent)
                lines.write(kRefused, QStringLiteral("127.0.%1.%2").arg(i / 250).arg(i % 250 + 1));
            clock.advance(1000);
        }
        qint64 counted = 0;
        // A line written in full stands for one refusal, a summary for the number it gives: 1 +
        // 2999 in one window, and 60 windows make the 180000 sent. The sum is taken while `lines`
        // still lives, so the last summary has to come from the clock's advance and not from the
        // destructor.
        for (const QString& line : written)
            counted += line.startsWith(kRefused) ? (repeatsIn(line) > 0 ? repeatsIn(line) : 1) : 0;
        EXPECT_EQ(counted, sent) << "every refusal is written or counted";
    }
    // Sixty windows of two lines make 120, which leaves room for one window more.
    EXPECT_LE(written.size(), 2 * 61);
    EXPECT_LT(bytes, 20'000);
    EXPECT_EQ(written.first(), kRefused + QStringLiteral(" (from loopback)"));
    EXPECT_EQ(
        written.at(1), kRefused + QStringLiteral(" (from loopback): 2999 more times in 60 s"));
}

TEST(RepeatedLines, KindsAndSourcesAreToldApartUpToABoundAndTheRestCounted)
{
    FakeClock clock;
    QStringList written;
    RepeatedLines lines(
        clock, RepeatedLines::defaultWindow, [&](const QString& line) { written.append(line); });
    lines.write(kRefused, QStringLiteral("192.168.1.20"));
    // An IPv4 address mapped into IPv6 is the same source as its plain form, so this is a repeat
    // and is held back for the summary.
    lines.write(kRefused, QStringLiteral("::ffff:192.168.1.20"));
    lines.write(kRefused, QStringLiteral("192.168.1.21"));
    lines.write(QStringLiteral("orlinde-service: GET /x failed"));
    EXPECT_EQ(written,
        QStringList({kRefused + " (from 192.168.1.20)", kRefused + " (from 192.168.1.21)",
            "orlinde-service: GET /x failed"}));

    // A device with a fresh address for each request cannot grow the log with them.
    for (int i = 0; i < 10 * RepeatedLines::maxKinds; ++i)
        lines.write(kRefused, QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200 + 1));
    // Three kinds are known already, so only the first maxKinds - 3 new addresses get a line. The
    // other 9 * maxKinds + 3 are just counted.
    EXPECT_EQ(written.size(), RepeatedLines::maxKinds);
    written.clear();
    clock.advance(RepeatedLines::defaultWindow);
    // Kinds seen once get no summary. What is left is one for the repeated address and one total
    // for the lines past the bound, and the advance alone brings them out, with no further write.
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written.at(0), kRefused + " (from 192.168.1.20): 1 more time in 60 s");
    EXPECT_TRUE(written.at(1).contains(
        QStringLiteral("%1 more lines")
            .arg(10 * RepeatedLines::maxKinds - RepeatedLines::maxKinds + 3)))
        << written.at(1).toStdString();

    // A new window writes the first line again.
    written.clear();
    lines.write(kRefused, QStringLiteral("192.168.1.20"));
    EXPECT_EQ(written, QStringList({kRefused + " (from 192.168.1.20)"}));
}

TEST(RotatingLogFile, KeepsEachFileUnderItsBoundAndTheNewestLines)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("service.log");
    constexpr qint64 bound = 4096;
    {
        RotatingLogFile log(path, bound, 2);
        ASSERT_TRUE(log.isOpen());
        // Each line is 23 bytes, so 178 fit into 4096. The 1000 lines fill five files and put 110
        // lines, 2530 bytes, into a sixth; only three files may remain.
        for (int i = 0; i < 1000; ++i)
            log.write(QStringLiteral("line %1 of a refusal\n").arg(i, 4, 10, QChar('0')).toUtf8());
        log.write(QByteArray(3 * bound, 'x')); // one line longer than a file may be
        log.write("the last line\n");
    }
    QDir dir(folder.path());
    EXPECT_EQ(dir.entryList(QDir::Files, QDir::Name),
        QStringList({"service.log", "service.log.1", "service.log.2"}));
    for (const QString& name : dir.entryList(QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_LE(QFileInfo(dir.filePath(name)).size(), bound);
        // Qt keeps permissions in hexadecimal digits, not octal ones: 0x0070 is the group and
        // 0x0007 everyone else.
        EXPECT_EQ(QFile(dir.filePath(name)).permissions() & 0x0077, 0) << "owner-only";
    }
    QFile current(path);
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    EXPECT_EQ(current.readAll(), "the last line\n");
    QFile older(path + ".2");
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_TRUE(older.readAll().endsWith("line 0999 of a refusal\n"));

    // A later start goes on in the same file.
    {
        RotatingLogFile log(path, bound, 2);
        log.write("after a restart\n");
    }
    // This handle was opened before the restart, so it sees the new line only if the log appended
    // to the same file instead of replacing it.
    ASSERT_TRUE(current.seek(0));
    EXPECT_EQ(current.readAll(), "the last line\nafter a restart\n");
}

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(RotatingLogFile, TakesOnlyARegularFileOfItsOwnAtItsPath)
{
    QTemporaryDir folder;
    const QString target = folder.filePath("elsewhere.txt");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("someone else's file\n");
        // Readable by group and others on purpose: had the log followed the link and made the file
        // owner-only, the check of ReadOther at the end would show it.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    const struct {
        const char* name;
        std::function<void(const QString&)> plant;
    } cases[] = {
        {"a link to a file", [&](const QString& path) { QFile::link(target, path); }},
        {"a dangling link",
            [&](const QString& path) { QFile::link(folder.filePath("nowhere"), path); }},
        {"a folder", [](const QString& path) { QDir().mkpath(path); }},
        {"a named pipe",
            [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path), 0600), 0); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QStringLiteral("service%1.log").arg(n++));
        c.plant(path);
        // A plain open of a pipe for writing waits until a reader comes, and there is none here,
        // so the log must turn the pipe down without blocking or the test would hang.
        RotatingLogFile log(path, 4096, 2);
        EXPECT_FALSE(log.isOpen());
        EXPECT_TRUE(log.errorString().contains(path)) << log.errorString().toStdString();
        log.write("a line\n");
    }
    EXPECT_EQ(contentOf(target), "someone else's file\n");
    EXPECT_NE(QFile(target).permissions() & QFileDevice::ReadOther, 0) << "mode left alone";
    // Creating a file through a dangling link makes its target, so an existing "nowhere" would
    // mean the link was followed.
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("nowhere")));
}

TEST(RotatingLogFile, StaysUnderItsBoundWhateverIsInTheWayOfRotating)
{
    constexpr qint64 bound = 4096;
    const QByteArray line = "a line the service writes again and again\n";
    const struct {
        const char* name;
        const char* obstacle; // a folder put at this name beside the log
        bool told; // the log says once that it cannot rotate
    } cases[] = {
        {"a folder in place of the oldest", "service.log.3", false},
        {"a folder in the middle", "service.log.2", false},
        {"a folder in place of the newest", "service.log.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath("service.log");
        ASSERT_TRUE(QDir(folder.path()).mkdir(c.obstacle));
        // A folder with something in it can be neither replaced by a rename nor removed by a plain
        // rmdir, so the obstacle outlasts each attempt to rotate.
        ASSERT_TRUE(QDir(folder.filePath(c.obstacle)).mkdir("inside"));
        {
            RotatingLogFile log(path, bound, 3);
            // At 42 bytes a line this is 84000 bytes, about twenty times the bound, so rotation
            // comes due again and again.
            for (int i = 0; i < 2000; ++i)
                log.write(line);
            log.write("the last line\n");
        }
        QDir dir(folder.path());
        for (const QString& name : dir.entryList(QDir::Files)) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_LE(QFileInfo(dir.filePath(name)).size(), bound);
        }
        const QByteArray current = contentOf(path);
        EXPECT_TRUE(current.endsWith("the last line\n"));
        // With .2 or .3 blocked the current file can still move to .1, and nothing is reported.
        // Only a folder at .1 stops that move. The count covers the current file alone.
        EXPECT_EQ(current.count("could not be rotated"), c.told ? 1 : 0);
        EXPECT_TRUE(QFileInfo(folder.filePath(c.obstacle)).isDir());
    }
}

TEST(RotatingLogFile, ALinkPlantedWhileItRunsIsNeverWrittenThrough)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("service.log");
    const QString target = folder.filePath("elsewhere.txt");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    RotatingLogFile log(path, 1024, 1);
    ASSERT_TRUE(log.isOpen());
    // This uses 1001 of the 1024 bytes, so the first 101-byte line below already needs a rotation,
    // and the link is in place by then.
    log.write(QByteArray(1000, 'a') + '\n');
    // The open file is moved away and a link takes its name before the next rotation.
    ASSERT_TRUE(QFile::rename(path, path + ".moved"));
    ASSERT_TRUE(QFile::link(target, path));
    for (int i = 0; i < 100; ++i)
        log.write(QByteArray(100, 'b') + '\n');
    EXPECT_EQ(QFileInfo(target).size(), 0);
    EXPECT_TRUE(log.isOpen());
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_GT(QFileInfo(path).size(), 0);
}
