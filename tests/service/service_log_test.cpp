// The service's log stays small however often a client makes it write: repeated lines are summed
// up, and the file on disk is rotated under a size bound.

#include "service/log/repeated_lines.h"
#include "service/log/rotating_log_file.h"
#include "support/fake_clock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using service::RepeatedLines;
using service::RotatingLogFile;

namespace {

const QString kRefused = QStringLiteral("orlinde-service: a sign-in was refused");

// The number a summary line gives, 0 when the line is none.
qint64 repeatsIn(const QString& line)
{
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
        for (const QString& line : written)
            counted += line.startsWith(kRefused) ? (repeatsIn(line) > 0 ? repeatsIn(line) : 1) : 0;
        EXPECT_EQ(counted, sent) << "every refusal is written or counted";
    }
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
    lines.write(kRefused, QStringLiteral("::ffff:192.168.1.20"));
    lines.write(kRefused, QStringLiteral("192.168.1.21"));
    lines.write(QStringLiteral("orlinde-service: GET /x failed"));
    EXPECT_EQ(written,
        QStringList({kRefused + " (from 192.168.1.20)", kRefused + " (from 192.168.1.21)",
            "orlinde-service: GET /x failed"}));

    // A device with a fresh address for each request cannot grow the log with them.
    for (int i = 0; i < 10 * RepeatedLines::maxKinds; ++i)
        lines.write(kRefused, QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200 + 1));
    EXPECT_EQ(written.size(), RepeatedLines::maxKinds);
    written.clear();
    clock.advance(RepeatedLines::defaultWindow);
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
    ASSERT_TRUE(current.seek(0));
    EXPECT_EQ(current.readAll(), "the last line\nafter a restart\n");
}
