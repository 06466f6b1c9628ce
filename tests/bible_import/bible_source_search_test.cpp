/*
 * Runs the search for Bible files over small trees in a temporary folder and checks the folders it
 * returns, their hit counts and its progress reports. Tests lay out files with file(), and most of
 * them run the walk to its end through search(), which leaves the reports in a shared list. Time
 * comes from a clock that steps by itself, so the spacing of reports depends on the number of
 * looks and not on the disk.
 */
#include "bible_import/zip_fixture.h"
#include "features/bibles/services/bible_source_search.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/task_runner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class BibleSourceSearchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The empty case stands apart because joining "Users/" with nothing would leave a trailing
    // slash on the search root.
    QString root(const QString& sub = {}) const
    {
        return sub.isEmpty() ? dir.filePath("Users") : dir.filePath("Users/" + sub);
    }

    void file(const QString& relative, const QByteArray& content = "x")
    {
        const QString path = root(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        zip_fixture::write(path, content);
    }

    // Volumes is not created by these tests, so the default roots include one that does not exist.
    // The searcher is local, so its task has to be run to the end before returning.
    QList<BibleSearchCandidate> search(QStringList roots = {})
    {
        if (roots.isEmpty())
            roots = {root(), dir.filePath("Volumes")};
        BibleSourceSearch searcher(roots, clock);
        auto task = searcher.findEwbCandidates(
            [this](const BibleSearchProgress& p) { reports.append(p); });
        return runTask(std::move(task));
    }

    // A clock that moves 50 ms with every look (the walk looks from its own thread).
    class SteppingClock final : public Clock {
    public:
        // fetch_add returns the value before the step: the looks give 1000, 1050, 1100. wallMs
        // draws on the same counter.
        qint64 steadyMs() const override { return m_now.fetch_add(50); }
        qint64 wallMs() const override { return steadyMs(); }
        std::unique_ptr<ClockTimer> createTimer(TimerMode, std::function<void()>) override
        {
            throw std::logic_error("the walk sets no timers");
        }

    private:
        mutable std::atomic<qint64> m_now {1000};
    };
    SteppingClock clock;
    QTemporaryDir dir;
    QList<BibleSearchProgress> reports;
};

} // namespace

// Nine files are scanned and five match: two in x/Bibles, one in y and two archives. The archive
// under Shared counts without being readable, the one in x/Downloads for the .ewb entry it lists.
// Those in x/Downloads/old and x/Music hold the same entry and count for nothing, so the place of
// an archive matters too.
TEST_F(BibleSourceSearchTest, CountsBibleFilesPerFolderMostHitsFirst)
{
    file("x/Bibles/a.EWB");
    file("x/Bibles/b.ewb");
    file("x/Bibles/notes.txt");
    file("y/one.ewb");
    file("Shared/Softouch/Easyworship/bibles.zip", "not even an archive");
    file("x/Downloads/bibles.zip", zip_fixture::archive({{"KJV.ewb", "x"}}));
    file("x/Desktop/other.zip", zip_fixture::archive({{"readme.txt", "x"}}));
    file("x/Downloads/old/bibles.zip", zip_fixture::archive({{"KJV.ewb", "x"}}));
    file("x/Music/bibles.zip", zip_fixture::archive({{"KJV.ewb", "x"}}));

    const QList<BibleSearchCandidate> found = search();
    ASSERT_EQ(found.size(), 4);
    EXPECT_EQ(found[0], (BibleSearchCandidate {root("x/Bibles"), 2}));
    QStringList singles;
    for (qsizetype i = 1; i < found.size(); ++i) {
        EXPECT_EQ(found[i].hits, 1);
        singles.append(found[i].path);
    }
    singles.sort();
    EXPECT_EQ(singles,
        (QStringList {root("Shared/Softouch/Easyworship"), root("x/Downloads"), root("y")}));
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), (BibleSearchProgress {.filesScanned = 9, .matches = 5}));
}

TEST_F(BibleSourceSearchTest, SkipsHiddenAndListedNamesWithTheirCase)
{
    file("x/Caches/a.ewb");
    file("x/.Trash/a.ewb");
    file("x/node_modules/a.ewb");
    file("x/Temp/a.ewb");
    file("x/.hidden.ewb");
    file("x/caches/a.ewb");
    file("x/temp/a.ewb");
    const QList<BibleSearchCandidate> found = search();
    QStringList paths;
    for (const BibleSearchCandidate& c : found)
        paths.append(c.path);
    paths.sort();
    EXPECT_EQ(paths, (QStringList {root("x/caches"), root("x/temp")}));
    // Two and not seven: files with skipped names or in skipped folders are left out of the
    // scanned count as well.
    EXPECT_EQ(reports.last().filesScanned, 2);
}

TEST_F(BibleSourceSearchTest, SymbolicLinksAddNothing)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir().mkpath(elsewhere.filePath("Bibles")));
    zip_fixture::write(elsewhere.filePath("Bibles/a.ewb"), "x");
    ASSERT_TRUE(QDir().mkpath(root("x")));
    ASSERT_TRUE(QFile::link(elsewhere.filePath("Bibles"), root("x/linked")));
    ASSERT_TRUE(QFile::link(elsewhere.filePath("Bibles/a.ewb"), root("x/b.ewb")));
    EXPECT_TRUE(search().isEmpty());
    EXPECT_EQ(reports.last(), (BibleSearchProgress {.filesScanned = 0, .matches = 0}));
}

TEST_F(BibleSourceSearchTest, AFolderThatCannotBeListedIsLoggedAndPassed)
{
    file("x/a.ewb");
    // A path too long to open: listing it fails whoever runs the test.
    const QString deepTop = root("deep");
    ASSERT_TRUE(QDir().mkpath(deepTop));
    int fd = open(QFile::encodeName(deepTop).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string segment(200, 'd');
    QString tooLong = deepTop;
    // Each folder is made relative to its parent's descriptor, which keeps the path of every call
    // short. The 25 names add 25 * 201 = 5025 characters, more than the 4096 Linux takes in a
    // path.
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(mkdirat(fd, segment.c_str(), 0700), 0);
        const int next = openat(fd, segment.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        tooLong += '/' + QString::fromStdString(segment);
    }
    close(fd);

    LogCapture log;
    const QList<BibleSearchCandidate> found = search({dir.filePath("missing"), root()});
    EXPECT_EQ(found, (QList<BibleSearchCandidate> {{root("x"), 1}}));
    const QStringList failures = log.linesStartingWith("BibleSourceSearch: walk failed at ");
    // The missing root gives no such line; the one failure is the deep folder, and x is still
    // found.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().contains(": File name too long"))
        << failures.first().toStdString();
    // The temporary folder cannot remove what it cannot reach by path.
    QProcess::execute("rm", {"-rf", deepTop});
}

TEST_F(BibleSourceSearchTest, ReportsAtMostEveryTwoHundredMillisecondsAndOnceAtTheEnd)
{
    for (int i = 0; i < 9; ++i)
        file(QStringLiteral("f%1.txt").arg(i));
    EXPECT_TRUE(search().isEmpty());
    // The clock moves 50 ms per file: the first file reports, then every fourth.
    QList<int> seen;
    for (const BibleSearchProgress& p : reports)
        seen.append(p.filesScanned);
    // Four files take 4 * 50 = 200 ms, so a gap of exactly 200 ms is enough. The closing report
    // repeats 9 although file 9 has just reported.
    EXPECT_EQ(seen, (QList<int> {1, 5, 9, 9}));
    EXPECT_EQ(reports.last().matches, 0);
}

TEST_F(BibleSourceSearchTest, ACancelledSearchEndsWithoutAResult)
{
    file("x/a.ewb");
    BibleSourceSearch searcher({root()}, clock);
    // A cancel before the start still holds, and it must surface when the task is run: creating
    // the task stands outside the EXPECT_THROW.
    searcher.cancel();
    auto task = searcher.findEwbCandidates({});
    EXPECT_THROW(runTask(std::move(task)), BibleSearchCancelled);
}
