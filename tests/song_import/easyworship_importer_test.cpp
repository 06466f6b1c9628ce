#include "features/songs/services/easyworship_importer.h"
#include "fixtures/song_import_fixture.h"
#include "song_import_test_support.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

ScanResult parse(const QString& folder, Clock* clock = nullptr)
{
    EasyWorshipImporter importer(clock);
    return runTask(importer.parseFromDirectory(folder));
}

EwSongFixture song(const QString& title, const QStringList& lines)
{
    return {.songUid = QStringLiteral("uid-") + title, .title = title, .words = rtfLyrics(lines)};
}

class EasyWorshipImporterTest : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    QTemporaryDir m_dir;
    FakeClock m_clock;
};

// Where the database lies decides whether it is found, and the words come from beside it.
TEST_F(EasyWorshipImporterTest, FindsTheDatabaseInItsUsualPlacesOrByTheSearch)
{
    struct Case {
        const char* name;
        QString databaseFolder;
        bool found;
    };
    const QList<Case> cases {{"the folder itself", QString(), true}, {"Data", "Data", true},
        {"Databases/Data", "Databases/Data", true},
        {"found by the search under a named folder", "Profiles/EasyWorship/Default/v6.1", true},
        {"the search accepts the maker's name too", "Softouch/Libraries", true},
        {"a database in an unnamed folder is not taken", "Backups/Old", false},
        {"hidden folders are passed over", ".EasyWorship", false},
        {"skipped folder names are passed over", "Caches/EasyWorship", false}};
    for (const Case& c : cases) {
        QTemporaryDir root;
        const QString dbFolder
            = c.databaseFolder.isEmpty() ? root.path() : root.filePath(c.databaseFolder);
        ASSERT_TRUE(writeEwLibrary(
            dbFolder, {song(QStringLiteral("Grace"), {QStringLiteral("Amazing grace")})}));
        LogCapture log;
        const ScanResult result = parse(root.path(), &m_clock);
        if (!c.found) {
            EXPECT_EQ(result,
                (ScanResult {0, {}, QStringLiteral("Songs.db not found in this folder"), {}}))
                << c.name;
            continue;
        }
        ASSERT_EQ(result.songs.size(), 1) << c.name;
        EXPECT_EQ(result.songs.at(0).song.sourcePath,
            QDir(dbFolder).filePath(QStringLiteral("Songs.db")) + QStringLiteral("#uid-Grace"))
            << c.name;
        EXPECT_EQ(log.lines()
                      .filter(QStringLiteral("[songs] EW resolved Songs.db at ") + dbFolder)
                      .size(),
            1)
            << c.name;
    }
}

TEST_F(EasyWorshipImporterTest, ReadsRowsAndLeavesOutTheUnusableOnes)
{
    const QString korean = QStringLiteral("주 하나님 지으신 모든 세계");
    ASSERT_TRUE(writeEwLibrary(m_dir.path(),
        {{.rowId = 3,
             .songUid = QStringLiteral("  ABC-1 "),
             .title = QStringLiteral("  Amazing Grace "),
             .author = QStringLiteral(" John Newton "),
             .copyright = QStringLiteral("   "),
             .referenceNumber = QStringLiteral(" 22025 "),
             .words
             = rtfLyrics({QStringLiteral("Verse 1"), QStringLiteral("Amazing grace, how sweet"),
                 QStringLiteral("Chorus"), QStringLiteral("Café, über, ") + korean})},
            {.rowId = 4,
                .songUid = QStringLiteral("blank"),
                .title = QStringLiteral("   "),
                .words = rtfLyrics({QStringLiteral("text")})},
            {.rowId = 5,
                .songUid = QStringLiteral("no-title"),
                .words = rtfLyrics({QStringLiteral("text")})},
            {.rowId = 6,
                .songUid = QStringLiteral("no-words"),
                .title = QStringLiteral("No Words")},
            {.rowId = 11,
                .songUid = QStringLiteral("empty-words"),
                .title = QStringLiteral("Empty Words"),
                .words = QStringLiteral("")},
            {.rowId = 7,
                .songUid = QStringLiteral("empty"),
                .title = QStringLiteral("Empty"),
                .words = QStringLiteral("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\pard\\par}")},
            {.rowId = 8,
                .songUid = QStringLiteral(""),
                .title = QStringLiteral("Empty Uid"),
                .words = QStringLiteral("Line")},
            {.rowId = 9, .title = QStringLiteral("Null Uid"), .words = QStringLiteral("Line")},
            {.rowId = 10,
                .songUid = QStringLiteral("bad"),
                .title = QStringLiteral("Bad Escape"),
                .words = QStringLiteral("{\\rtf1 x\\u-70000?}")}}));
    LogCapture log;
    const ScanResult result = parse(m_dir.path(), &m_clock);

    EXPECT_EQ(result.found, 9);
    EXPECT_EQ(result.message, std::nullopt);
    const QString db = m_dir.filePath(QStringLiteral("Songs.db"));
    QStringList titles;
    for (const ParsedSong& parsed : result.songs)
        titles.append(parsed.song.title);
    EXPECT_EQ(titles, (QStringList {"Amazing Grace", "Empty Uid", "Null Uid"}));

    const ParsedSong grace = *songTitled(result, QStringLiteral("Amazing Grace"));
    EXPECT_EQ(grace.song.author, QStringLiteral("John Newton"));
    EXPECT_EQ(grace.song.copyright, std::nullopt);
    EXPECT_EQ(grace.song.ccliNumber, QStringLiteral("22025"));
    EXPECT_EQ(grace.song.source, SongSource::easyworship);
    EXPECT_EQ(grace.song.sourcePath, db + QStringLiteral("#ABC-1"));
    EXPECT_EQ(grace.song.importedAt, QDateTime::fromMSecsSinceEpoch(FakeClock::kStartWallMs));
    EXPECT_EQ(grace.sections,
        (QList<SongSection> {
            {QStringLiteral("Verse 1"), 0, QStringLiteral("Amazing grace, how sweet")},
            {QStringLiteral("Chorus"), 1, QStringLiteral("Café, über, ") + korean}}));

    EXPECT_EQ(songTitled(result, QStringLiteral("Empty Uid"))->song.sourcePath,
        db + QStringLiteral("#rowid:8"));
    EXPECT_EQ(songTitled(result, QStringLiteral("Null Uid"))->song.sourcePath,
        db + QStringLiteral("#rowid:9"));
    EXPECT_EQ(log.lines().filter(QStringLiteral("EW parse failed for song rowid=10: ")).size(), 1);
}

// A song row may carry megabytes of RTF: words past the cap are not even made into text, and a
// song whose lyrics pass the song's limit is refused too, each under its title with the reason.
TEST_F(EasyWorshipImporterTest, RefusesSongsPastTheLimitsUnderTheirTitles)
{
    ASSERT_TRUE(writeEwLibrary(m_dir.path(),
        {song(QStringLiteral("Good"), {QStringLiteral("Amazing grace")}),
            song(QStringLiteral("Huge Words"), {QString(4 * 1024 * 1024, u'x')}),
            song(QStringLiteral("Long Lyrics"), {QString(1'000'001, u'y')})}));

    const ScanResult result = parse(m_dir.path());
    EXPECT_EQ(result.found, 3);
    ASSERT_EQ(result.songs.size(), 1);
    EXPECT_EQ(result.songs.at(0).song.title, QStringLiteral("Good"));
    ASSERT_EQ(result.refused.size(), 2);
    EXPECT_TRUE(result.refused.at(0).startsWith(QStringLiteral("Huge Words: its words have ")))
        << result.refused.at(0).toStdString();
    EXPECT_TRUE(result.refused.at(0).endsWith(
        QStringLiteral(" bytes, more than the 4194304 a song's words may have")))
        << result.refused.at(0).toStdString();
    EXPECT_EQ(result.refused.at(1),
        QStringLiteral("Long Lyrics: more than the 1000000 characters of lyrics a song may have"));
}

TEST_F(EasyWorshipImporterTest, SplitsLyricsAtHeaderLinesAndNormalisesTheLabels)
{
    struct Case {
        QString title;
        QStringList lines;
        QList<SongSection> sections;
    };
    const QList<Case> cases {{"Two sections", {"Verse 1", "A", "B", "Chorus", "C"},
                                 {{QStringLiteral("Verse 1"), 0, QStringLiteral("A\nB")},
                                     {QStringLiteral("Chorus"), 1, QStringLiteral("C")}}},
        {"Only a header", {"Chorus"}, {{std::nullopt, 0, QStringLiteral("Chorus")}}},
        {"Lines before the first header", {"Opening line", "verse 2:", "X"},
            {{std::nullopt, 0, QStringLiteral("Opening line")},
                {QStringLiteral("Verse 2"), 1, QStringLiteral("X")}}},
        {"Capitals and separators", {"PRE-CHORUS", "Y", "pre chorus 2.", "Z", "Bridge -", "W"},
            {{QStringLiteral("Pre-chorus"), 0, QStringLiteral("Y")},
                {QStringLiteral("Pre Chorus 2"), 1, QStringLiteral("Z")},
                {QStringLiteral("Bridge"), 2, QStringLiteral("W")}}},
        {"An empty section takes no index", {"Verse 1", "Chorus", "Z", "Verse 2 and more"},
            {{QStringLiteral("Chorus"), 0, QStringLiteral("Z\nVerse 2 and more")}}}};
    std::vector<EwSongFixture> songs;
    for (const Case& c : cases)
        songs.push_back(song(c.title, c.lines));
    ASSERT_TRUE(writeEwLibrary(m_dir.path(), songs));
    const ScanResult result = parse(m_dir.path());
    for (const Case& c : cases) {
        const std::optional<ParsedSong> parsed = songTitled(result, c.title);
        ASSERT_TRUE(parsed) << c.title.toStdString();
        EXPECT_EQ(parsed->sections, c.sections) << c.title.toStdString();
    }
}

TEST_F(EasyWorshipImporterTest, WithoutTheWordsDatabaseNoSongHasWords)
{
    ASSERT_TRUE(writeEwLibrary(m_dir.path(),
        {song(QStringLiteral("One"), {QStringLiteral("a")}),
            song(QStringLiteral("Two"), {QStringLiteral("b")})},
        {.writeWordsDb = false}));
    EXPECT_EQ(parse(m_dir.path()),
        (ScanResult {2, {}, QStringLiteral("No songs found in this folder"), {}}));
}

TEST_F(EasyWorshipImporterTest, ReadsColumnsByNameSoMissingOnesAreAbsent)
{
    ASSERT_TRUE(writeEwLibrary(m_dir.path(),
        {{.rowId = 2, .title = QStringLiteral("Plain"), .words = QStringLiteral("Line")}},
        {.songColumns = {QStringLiteral("title")}}));
    const ScanResult result = parse(m_dir.path());
    ASSERT_EQ(result.songs.size(), 1);
    EXPECT_EQ(result.songs.at(0).song.author, std::nullopt);
    EXPECT_EQ(
        result.songs.at(0).song.sourcePath, m_dir.filePath(QStringLiteral("Songs.db#rowid:2")));
}

TEST_F(EasyWorshipImporterTest, AnUnreadableDatabaseFailsTheFolderWithADatabaseError)
{
    QTemporaryDir random;
    ASSERT_TRUE(writeFixtureFile(random.filePath(QStringLiteral("Songs.db")),
        QByteArray("this is not a database at all, just words and bytes \x01\x02\x03")
            .repeated(40)));
    EXPECT_THROW(parse(random.path()), SongDatabaseError);

    QTemporaryDir noWordTable;
    ASSERT_TRUE(writeEwLibrary(noWordTable.path(),
        {song(QStringLiteral("One"), {QStringLiteral("a")})}, {.wordTable = false}));
    EXPECT_THROW(parse(noWordTable.path()), SongDatabaseError);

    EXPECT_THROW(parse(m_dir.filePath(QStringLiteral("missing"))), SongFolderNotFoundError);
}

TEST_F(EasyWorshipImporterTest, NeverWritesIntoTheLibrary)
{
    ASSERT_TRUE(writeEwLibrary(m_dir.path(), {song(QStringLiteral("One"), {QStringLiteral("a")})}));
    const QString db = m_dir.filePath(QStringLiteral("Songs.db"));
    QFile file(db);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    parse(m_dir.path());
    runTask(EasyWorshipImporter().countFilesAtPath(m_dir.path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    QStringList files = QDir(m_dir.path()).entryList(QDir::Files);
    files.sort();
    EXPECT_EQ(files, (QStringList {"SongWords.db", "Songs.db"}));
}

TEST_F(EasyWorshipImporterTest, CountsTheRowsOfTheFoldersOwnDatabase)
{
    ASSERT_TRUE(writeEwLibrary(m_dir.filePath(QStringLiteral("lib")),
        {song(QStringLiteral("One"), {QStringLiteral("a")}),
            song(QStringLiteral("Two"), {QStringLiteral("b")})}));
    ASSERT_TRUE(writeEwLibrary(m_dir.filePath(QStringLiteral("nested/Data")),
        {song(QStringLiteral("One"), {QStringLiteral("a")})}));
    ASSERT_TRUE(writeFixtureFile(
        m_dir.filePath(QStringLiteral("corrupt/Songs.db")), QByteArray(4096, 'x')));
    EasyWorshipImporter importer;
    LogCapture log;
    EXPECT_EQ(runTask(importer.countFilesAtPath(m_dir.filePath(QStringLiteral("lib")))), 2);
    EXPECT_EQ(runTask(importer.countFilesAtPath(m_dir.filePath(QStringLiteral("nested")))), 0);
    EXPECT_EQ(runTask(importer.countFilesAtPath(m_dir.filePath(QStringLiteral("missing")))), 0);
    EXPECT_EQ(runTask(importer.countFilesAtPath(m_dir.filePath(QStringLiteral("corrupt")))), 1);
    EXPECT_EQ(log.lines().filter(QStringLiteral("EW Songs.db count failed: ")).size(), 1);
}

TEST_F(EasyWorshipImporterTest, VerifiesByTheNameOfTheFilesFolder)
{
    EasyWorshipImporter importer;
    EXPECT_TRUE(runTask(importer.verifyMatch(QStringLiteral("/home/a/EasyWorship/Songs.db"))));
    EXPECT_TRUE(runTask(importer.verifyMatch(QStringLiteral("/media/x/softouch/v7/Songs.db"))));
    EXPECT_FALSE(runTask(importer.verifyMatch(QStringLiteral("/home/a/Music/Songs.db"))));
    EXPECT_FALSE(runTask(importer.verifyMatch(QStringLiteral("/home/a/Music/EasyWorship.db"))));
}

TEST_F(EasyWorshipImporterTest, TheSearchStopsBelowTwelveLevels)
{
    for (const int depth : {12, 13}) {
        QTemporaryDir root;
        QString folder = root.filePath(QStringLiteral("EasyWorship"));
        for (int level = 2; level <= depth; ++level)
            folder += QStringLiteral("/l%1").arg(level);
        ASSERT_TRUE(writeEwLibrary(folder, {song(QStringLiteral("Deep"), {QStringLiteral("a")})}));
        EXPECT_EQ(parse(root.path(), &m_clock).songs.size(), depth == 12 ? 1 : 0) << depth;
    }
}

// A clock that moves on every reading, as a long search would see it.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(qint64 stepMs)
        : m_stepMs(stepMs)
    { }
    qint64 steadyMs() const override { return m_now += m_stepMs; }
    qint64 wallMs() const override { return m_now; }
    std::unique_ptr<ClockTimer> createTimer(TimerMode, std::function<void()>) override
    {
        return nullptr;
    }

private:
    qint64 m_stepMs;
    mutable std::atomic<qint64> m_now {0};
};

TEST_F(EasyWorshipImporterTest, TheSearchGivesUpAfterThirtySecondsOnTheProgramsClock)
{
    ASSERT_TRUE(writeEwLibrary(m_dir.filePath(QStringLiteral("a/EasyWorship")),
        {song(QStringLiteral("One"), {QStringLiteral("a")})}));
    SteppingClock slow(11'000);
    EXPECT_EQ(
        parse(m_dir.path(), &slow).message, QStringLiteral("Songs.db not found in this folder"));
    SteppingClock fast(1);
    EXPECT_EQ(parse(m_dir.path(), &fast).songs.size(), 1);
}

} // namespace
