/*
 * Runs song syncs with real importers and a database inside a temporary folder, then checks the
 * state the notifier shows, the songs stored and the figures persisted. A run goes from the
 * notifier through the importer factory to a parse of the folder, and from there to the stored
 * songs; the fixture replaces the factories for the importer and the disk search. The last tests
 * take the search and the default folder rules by themselves, without the container. QSettings
 * outlives a test, so the keys a test depends on are cleared or overwritten first.
 */
#include "features/songs/data/songs_db.h"
#include "features/songs/providers/song_import_provider.h"
#include "features/songs/providers/songs_providers.h"
#include "features/songs/services/song_source_discovery.h"
#include "fixtures/song_import_fixture.h"
#include "platform/sqlite/sql_error.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A show with one slide. The id v1 must be the same in both lists, since the second one places the
// slide in the song by it.
QByteArray show(const QString& title, const QString& line)
{
    return freeShowShow(
        title, {{QStringLiteral("v1"), QStringLiteral("Verse 1"), {line}}}, {QStringLiteral("v1")});
}

// Wraps the real importer; a chosen error replaces the parse (a refused folder, a broken store).
class FaultyImporter final : public SongImporter {
public:
    FaultyImporter(std::unique_ptr<SongImporter> real, std::function<void()> fault)
        : m_real(std::move(real))
        , m_fault(std::move(fault))
    { }
    // A coroutine keeps what its body throws in the task, so the fault comes out where the task is
    // awaited, as an error of the real parse would.
    QCoro::Task<ScanResult> parseFromDirectory(QString folder) override
    {
        if (m_fault)
            m_fault();
        co_return co_await m_real->parseFromDirectory(folder);
    }
    // Counting and verifying pass straight through: a fault touches the parse alone.
    QCoro::Task<int> countFilesAtPath(QString folder) override
    {
        co_return co_await m_real->countFilesAtPath(folder);
    }
    QCoro::Task<bool> verifyMatch(QString file) override
    {
        co_return co_await m_real->verifyMatch(file);
    }

private:
    std::unique_ptr<SongImporter> m_real;
    std::function<void()> m_fault;
};

class SongSyncTest : public testing::Test {
protected:
    // Clears what earlier tests left in QSettings, points the default folders at a path that is
    // never made, and swaps the two factories. The overrides must be in place before a test first
    // reads a provider.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_location.emplace(m_dir.filePath(QStringLiteral("orlinde/songs.db")));
        QSettings settings;
        for (const SongSource source : kSyncedSongSources) {
            settings.remove(
                QStringLiteral("orlinde_songs_last_found_path_") + songSourceCode(source));
            settings.remove(QStringLiteral("orlinde_songs_last_skipped_") + songSourceCode(source));
            // No real default folder of the machine takes part.
            settings.setValue(
                SongSourcePaths::settingKey(source), m_dir.filePath(QStringLiteral("nowhere")));
        }
        m_root = m_dir.filePath(QStringLiteral("disk"));
        QDir().mkpath(m_root);
        m_container.overrideWith(
            songSourceSearchFactoryProvider, [this](Ref&) -> SongSourceSearchFactory {
                return [this] {
                    return std::make_unique<SongSourceSearch>(QStringList {m_root}, m_clock);
                };
            });
        m_container.overrideWith(songImporterFactoryProvider, [this](Ref&) -> SongImporterFactory {
            return [this](SongSource source) -> std::unique_ptr<SongImporter> {
                // m_fault is copied here, when the notifier asks for an importer. A test that sets
                // it between two runs relies on the factory being called again for the second one.
                return std::make_unique<FaultyImporter>(importerFor(source), m_fault);
            };
        });
    }

    void TearDown() override
    {
        // Paths in the temporary folder mean nothing once it is deleted, so they must not stay
        // behind in the settings.
        QSettings settings;
        for (const SongSource source : kSyncedSongSources)
            settings.remove(SongSourcePaths::settingKey(source));
    }

    // Reads the provider on each call; within a test that gives the same notifier, so the state
    // left by one call can be checked through the next.
    SongImportNotifier& notifier(SongSource source = SongSource::freeshow)
    {
        return m_container.read(songImportProvider(source));
    }

    QString library(const QString& name)
    {
        const QString folder = m_root + u'/' + name;
        QDir().mkpath(folder);
        return folder;
    }

    bool write(const QString& path, const QByteArray& bytes)
    {
        return writeFixtureFile(path, bytes);
    }

    int countFor(SongSource source)
    {
        return runTask(m_container.read(songsRepositoryProvider).countForSource(source));
    }

    // The provider can keep its last value, so without the invalidate the figures could be those
    // of an earlier read.
    SourceSyncStatus figures(SongSource source)
    {
        m_container.invalidate(sourceSyncStatusProvider(source));
        return runTask(m_container.read(sourceSyncStatusProvider(source)).future());
    }

    QTemporaryDir m_dir;
    std::optional<SongsDb::Location> m_location;
    QString m_root;
    FakeClock m_clock;
    std::function<void()> m_fault;
    // Must stay last: it is then destroyed first, while m_root, m_clock and m_fault, which its
    // overrides reach through this, still exist.
    ProviderContainer m_container;
};

TEST_F(SongSyncTest, AddsOnlyNewSongsOverridesAllAndRemembersTheSkipped)
{
    const QString folder = library(QStringLiteral("FreeShow"));
    for (const char* title : {"Abide", "Be Thou", "Come Thou"})
        ASSERT_TRUE(write(folder + u'/' + QLatin1String(title) + QStringLiteral(".show"),
            show(QLatin1String(title), QStringLiteral("line of ") + QLatin1String(title))));
    // JSON cut off after a key: the file counts towards the total but gives no song.
    ASSERT_TRUE(write(folder + QStringLiteral("/Broken.show"), QByteArray("[\"x\", {\"name\": ")));

    SongImportNotifier& sync = notifier();
    // The list shown before anything is typed was read while the library was empty.
    EXPECT_TRUE(runTask(m_container.read(browseSongsProvider).future()).isEmpty());
    runTask(sync.runSync(folder));
    EXPECT_EQ(sync.state().phase, SongImportPhase::success);
    EXPECT_EQ(sync.state().message, QStringLiteral("+3 new \u00b7 just now"));
    EXPECT_EQ(runTask(m_container.read(browseSongsProvider).future()).size(), 3);
    // Three good files and Broken.show make 4 found; 3 of them parse, so 4 - 3 = 1 is kept as
    // skipped.
    EXPECT_EQ(sync.state().total, 4);
    EXPECT_EQ(sync.state().done, 3);
    EXPECT_EQ(sync.state().path, folder);
    EXPECT_TRUE(sync.state().finishedAt.has_value());
    EXPECT_EQ(PersistedSkippedCount::read(SongSource::freeshow), 1);
    // atSource is empty because the run itself does not remember its folder and the default folder
    // does not exist.
    EXPECT_EQ(figures(SongSource::freeshow),
        (SourceSyncStatus {.inLibrary = 3, .atSource = std::nullopt, .skipped = 1}));

    runTask(sync.runSync(folder));
    EXPECT_EQ(sync.state().message, QStringLiteral("Already up to date \u00b7 just now"));
    EXPECT_EQ(countFor(SongSource::freeshow), 3);

    ASSERT_TRUE(write(folder + QStringLiteral("/Day by Day.show"),
        show(QStringLiteral("Day by Day"), QStringLiteral("day"))));
    runTask(sync.runSync(folder));
    EXPECT_EQ(sync.state().message, QStringLiteral("+1 new \u00b7 just now"));
    EXPECT_EQ(countFor(SongSource::freeshow), 4);
    // The count of the whole library follows the run.
    EXPECT_EQ(runTask(m_container.read(songsCountProvider).future()), 4);

    // Override leaves exactly the folder's songs, whatever was there before.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/Abide.show")));
    // Of the four stored songs Abide has lost its file, so 3 remain. A plain sync adds songs but
    // would have left Abide in place.
    runTask(sync.runOverride(folder));
    EXPECT_EQ(sync.state().message, QStringLiteral("3 songs \u00b7 just now"));
    EXPECT_EQ(countFor(SongSource::freeshow), 3);

    // The remembered folder gives the figures their source side.
    PersistedLastFoundPath::write(SongSource::freeshow, folder);
    // atSource is 4 with 3 songs left because Broken.show is counted too: counting does not depend
    // on a parse that works.
    EXPECT_EQ(figures(SongSource::freeshow),
        (SourceSyncStatus {.inLibrary = 3, .atSource = 4, .skipped = 1}));
}

// A song refused for its size is named with its reason in the summary the Songs tab shows, and
// the other songs are imported.
TEST_F(SongSyncTest, TheSummaryNamesSongsRefusedForTheirSize)
{
    const QString folder = library(QStringLiteral("FreeShow"));
    ASSERT_TRUE(write(folder + QStringLiteral("/Abide.show"),
        show(QStringLiteral("Abide"), QStringLiteral("abide"))));
    // One slide of 300 characters is stored once and listed 5,000 times: a small file that unfolds
    // to 1,500,000 characters, past the limit of 1,000,000.
    ASSERT_TRUE(write(folder + QStringLiteral("/Repeated.show"),
        freeShowShow(QStringLiteral("Repeated"), {{"s", "Chorus", {QString(300, u'x')}}},
            QStringList(5'000, QStringLiteral("s")))));

    SongImportNotifier& sync = notifier();
    runTask(sync.runSync(folder));
    EXPECT_EQ(sync.state().phase, SongImportPhase::success);
    EXPECT_EQ(sync.state().message,
        QStringLiteral("+1 new \u00b7 just now \u00b7 1 song refused: Repeated.show: more than the "
                       "1000000 characters of lyrics a song may have"));
    EXPECT_EQ(countFor(SongSource::freeshow), 1);

    // Built by hand to reach the cut: of five reasons three are named and 5 - 3 = 2 are counted.
    // The scan's own message stands where the song count would be.
    ScanResult many;
    many.message = QString::fromLatin1(kNoSongsFoundMessage);
    for (const char* name : {"a", "b", "c", "d", "e"})
        many.refused.append(QLatin1String(name) + QStringLiteral(": too large"));
    EXPECT_EQ(SongImportNotifier::successMessage(SyncMode::override, many, 0),
        QStringLiteral("No songs found in this folder \u00b7 5 songs refused: a: too large; b: too "
                       "large; c: too large; and 2 more"));
}

TEST_F(SongSyncTest, AFolderWithoutSongsTellsSoAndOverrideEmptiesTheSource)
{
    const QString songs = library(QStringLiteral("FreeShow"));
    ASSERT_TRUE(
        write(songs + QStringLiteral("/A.show"), show(QStringLiteral("A"), QStringLiteral("a"))));
    runTask(notifier().runSync(songs));
    const QString empty = library(QStringLiteral("Empty"));

    // A sync only adds, so an empty folder leaves the stored song alone.
    runTask(notifier().runSync(empty));
    EXPECT_EQ(notifier().state().message, QString::fromLatin1(kNoSongsFoundMessage));
    EXPECT_EQ(countFor(SongSource::freeshow), 1);
    // Override replaces the source's songs with what the folder holds, here nothing. The scan
    // itself worked, so this is no failure.
    runTask(notifier().runOverride(empty));
    EXPECT_EQ(notifier().state().phase, SongImportPhase::success);
    EXPECT_EQ(countFor(SongSource::freeshow), 0);
}

TEST_F(SongSyncTest, FailuresEndInTheFailPhaseAndChangeNothing)
{
    const QString folder = library(QStringLiteral("FreeShow"));
    ASSERT_TRUE(
        write(folder + QStringLiteral("/A.show"), show(QStringLiteral("A"), QStringLiteral("a"))));
    runTask(notifier().runSync(folder));
    // Written after the good run, which stores its own count. 7 matches no scan here, so finding
    // it later shows that a failed run did not write.
    PersistedSkippedCount::write(SongSource::freeshow, 7);

    struct Case {
        const char* name;
        std::function<void()> fault;
        QString folder;
        QString message;
    };
    // The vanished folder needs no fault: the importer itself throws for a missing path.
    const std::vector<Case> cases {
        {"vanished folder", {}, m_root + QStringLiteral("/Gone"),
            QStringLiteral("Folder no longer exists \u2014 long-press to re-find")},
        // CI runs as root, where modes refuse nothing: the refusal is injected.
        {"refused access",
            [] {
                throw SongFolderAccessError(
                    QStringLiteral("/x"), QStringLiteral("Permission denied"));
            },
            folder, QStringLiteral("No permission to read the folder")},
        {"locked database", [] { throw SqlError(5, QStringLiteral("database is locked")); }, folder,
            QStringLiteral("Database read failed \u2014 file may be corrupted or locked")},
        {"anything else", [] { throw std::runtime_error("boom"); }, folder,
            QStringLiteral("Sync failed \u2014 tap to retry")},
    };
    for (const Case& c : cases) {
        m_fault = c.fault;
        // A new capture per case, so the one line expected below belongs to this run.
        LogCapture log;
        // Override, because it is the mode that deletes: if it cleared the source before parsing,
        // the count below would be 0.
        runTask(notifier().runOverride(c.folder));
        EXPECT_EQ(notifier().state().phase, SongImportPhase::fail) << c.name;
        EXPECT_EQ(notifier().state().message, c.message) << c.name;
        EXPECT_EQ(notifier().state().path, c.folder) << c.name;
        EXPECT_EQ(notifier().state().total, std::nullopt) << c.name;
        // Override deletes only after a parse that worked.
        EXPECT_EQ(countFor(SongSource::freeshow), 1) << c.name;
        EXPECT_EQ(PersistedSkippedCount::read(SongSource::freeshow), 7) << c.name;
        EXPECT_EQ(log.linesStartingWith(
                         QStringLiteral("Song SyncMode.override failed for SongSource.freeshow at ")
                         + c.folder)
                      .size(),
            1)
            << c.name;
    }
}

TEST_F(SongSyncTest, ACorruptEasyWorshipDatabaseIsADatabaseFailure)
{
    const QString folder = library(QStringLiteral("EasyWorship"));
    // No fault is set: the importer really opens this, 4,200 bytes of text where SQLite expects
    // its own header.
    ASSERT_TRUE(write(
        folder + QStringLiteral("/Songs.db"), QByteArray("not a database at all").repeated(200)));
    runTask(notifier(SongSource::easyworship).runSync(folder));
    EXPECT_EQ(notifier(SongSource::easyworship).state().phase, SongImportPhase::fail);
    EXPECT_EQ(notifier(SongSource::easyworship).state().message,
        QStringLiteral("Database read failed \u2014 file may be corrupted or locked"));
}

TEST_F(SongSyncTest, FriendlyErrorsFallBackOnTheErrorText)
{
    // auto keeps the exact type: make_exception_ptr copies the static type, so a std::exception
    // parameter would slice the error and lose what friendlyError looks at.
    const auto message = [](auto error) {
        return SongImportNotifier::friendlyError(std::make_exception_ptr(error));
    };
    EXPECT_EQ(message(SongFolderNotFoundError(QStringLiteral("/a"))),
        QStringLiteral("Folder no longer exists \u2014 long-press to re-find"));
    EXPECT_EQ(message(std::runtime_error("open: No such file or directory")),
        QStringLiteral("Folder no longer exists \u2014 long-press to re-find"));
    EXPECT_EQ(message(std::runtime_error("Operation not permitted")),
        QStringLiteral("No permission to read the folder"));
    EXPECT_EQ(message(std::runtime_error("code SQLITE_ERROR near x")),
        QStringLiteral("Database read failed \u2014 file may be corrupted or locked"));
    EXPECT_EQ(message(SongDatabaseError(QStringLiteral("unreadable"))),
        QStringLiteral("Database read failed \u2014 file may be corrupted or locked"));
}

TEST_F(SongSyncTest, ResolvesTheDefaultThenTheRememberedFolderThenSearches)
{
    const QString defaultFolder = library(QStringLiteral("Documents/FreeShow"));
    ASSERT_TRUE(write(
        defaultFolder + QStringLiteral("/A.show"), show(QStringLiteral("A"), QStringLiteral("a"))));
    QSettings().setValue(SongSourcePaths::settingKey(SongSource::freeshow), defaultFolder);
    // The default folder exists, so it is taken without a search and the phase stays idle.
    EXPECT_EQ(runTask(notifier().resolveDirectory()), defaultFolder);
    EXPECT_EQ(notifier().state().phase, SongImportPhase::idle);

    // A remembered folder that was deleted is passed over and the search runs.
    const QString elsewhere = library(QStringLiteral("Shows"));
    for (const char* name : {"B", "C"})
        ASSERT_TRUE(write(elsewhere + u'/' + QLatin1String(name) + QStringLiteral(".show"),
            show(QLatin1String(name), QStringLiteral("b"))));
    QSettings().setValue(
        SongSourcePaths::settingKey(SongSource::freeshow), m_root + QStringLiteral("/none"));
    PersistedLastFoundPath::write(SongSource::freeshow, m_root + QStringLiteral("/deleted"));
    LogCapture log;
    // The walk sees A.show, B.show and C.show, three matches in two folders. Shows holds two of
    // them and wins over Documents/FreeShow with one.
    EXPECT_EQ(runTask(notifier().resolveDirectory()), elsewhere);
    EXPECT_EQ(PersistedLastFoundPath::read(SongSource::freeshow), elsewhere);
    // A search that finds a folder leaves the phase at scanning with its last progress; one that
    // finds nothing goes back to idle.
    EXPECT_EQ(notifier().state().phase, SongImportPhase::scanning);
    EXPECT_EQ(notifier().state().message,
        QStringLiteral("Searching FreeShow\u2026 3 files \u00b7 3 matches"));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("[songs] SongSource.freeshow broad search found "
                                                   "2 candidate dirs; picking best: ")
                     + elsewhere + QStringLiteral(" (2 files)"))
                  .size(),
        1);

    // The remembered folder is used next time; forceFull searches even so.
    EXPECT_EQ(runTask(notifier().resolveDirectory()), elsewhere);
    // With D and E the former default folder holds 3 files against 2 in Shows, so a new search
    // must change the answer, and the remembered folder with it.
    ASSERT_TRUE(write(
        defaultFolder + QStringLiteral("/D.show"), show(QStringLiteral("D"), QStringLiteral("d"))));
    ASSERT_TRUE(write(
        defaultFolder + QStringLiteral("/E.show"), show(QStringLiteral("E"), QStringLiteral("e"))));
    EXPECT_EQ(runTask(notifier().resolveDirectory(true)), defaultFolder);
    EXPECT_EQ(PersistedLastFoundPath::read(SongSource::freeshow), defaultFolder);
}

TEST_F(SongSyncTest, NothingFoundReturnsToIdleWithoutAFolder)
{
    const QString folder = library(QStringLiteral("Music"));
    // None of these has FreeShow's .show suffix, and 1,234 is past the first thousand, so the
    // grouping shows in the message.
    for (int i = 0; i < 1234; ++i)
        ASSERT_TRUE(write(folder + QStringLiteral("/f%1.txt").arg(i), QByteArray("x")));
    QStringList messages;
    // Records messages while the search runs, since the state is empty again by the time it can be
    // checked. messages is declared first so that it outlives the subscription.
    auto sub = m_container.listen(songImportProvider(SongSource::freeshow), nullptr,
        [&messages](const SongImportStatus& status) {
            messages.append(status.message.value_or(QStringLiteral("-")));
        });
    LogCapture log;
    EXPECT_EQ(runTask(notifier().resolveDirectory()), std::nullopt);
    EXPECT_EQ(notifier().state(), SongImportStatus {});
    EXPECT_EQ(messages.first(), QStringLiteral("Searching for FreeShow\u2026"));
    // Thousands are grouped; no match, no match part.
    EXPECT_TRUE(messages.contains(QStringLiteral("Searching FreeShow\u2026 1,234 files")))
        << messages.join(u'|').toStdString();
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("[songs] SongSource.freeshow broad search found "
                                                   "nothing; falling through to picker"))
                  .size(),
        1);
}

class SongSourceSearchTest : public testing::Test {
protected:
    bool write(const QString& relative, const QByteArray& bytes)
    {
        return writeFixtureFile(m_dir.filePath(relative), bytes);
    }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    QTemporaryDir m_dir;
    FakeClock m_clock;
};

TEST_F(SongSourceSearchTest, RanksVerifiedFilesAndPassesOverWhatItMustNotEnter)
{
    // Mostly binary first bytes, as a presentation's are.
    const QByteArray pro
        = QByteArray("\x8f\x01\xff\xfe\x13\x37\x0a\x92\x81\x00\x12\xc4 song").repeated(4);
    // Three holds 3 presentations and Two holds 2. Locked has 4, so it would come first if its
    // refusal were ignored; the folders with skipped names must add nothing.
    for (const char* file : {"Three/a.pro", "Three/b.pro7", "Three/c.pro", "Two/a.pro", "Two/b.pro",
             "node_modules/x/a.pro", "Caches/a.pro", ".git/a.pro", "Locked/a.pro", "Locked/b.pro",
             "Locked/c.pro", "Locked/d.pro"})
        ASSERT_TRUE(write(QLatin1String(file), pro));
    // Text in the first bytes is not a presentation.
    ASSERT_TRUE(write(QStringLiteral("Two/readme.pro"), QByteArray("plain text, not a song file")));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("Three")), path(QStringLiteral("Link"))));

    // An unreadable folder is passed over and its siblings are still walked.
    SongSourceSearch search({m_dir.path()}, m_clock, [this](const QString& folder) {
        if (folder == path(QStringLiteral("Locked")))
            throw SongFolderAccessError(folder, QStringLiteral("Permission denied"));
        return song_import_files::listFolder(folder);
    });
    auto importer = importerFor(SongSource::propresenter);
    QList<SearchProgress> reports;
    LogCapture log;
    const auto candidates = runTask(search.findCandidates(SongSource::propresenter, *importer,
        [&reports](const SearchProgress& progress) { reports.append(progress); }));
    EXPECT_EQ(candidates,
        (QList<SourceSearchCandidate> {
            {path(QStringLiteral("Three")), 3}, {path(QStringLiteral("Two")), 2}}));
    // Six files with a fitting name were seen: three in Three, two in Two, and readme.pro, whose
    // content fails, which leaves 5 matches.
    EXPECT_EQ(reports.last(), (SearchProgress {.filesScanned = 6, .matches = 5}));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("SongSourceSearch: walk failed at ")
                     + path(QStringLiteral("Locked")))
                  .size(),
        1);
}

TEST_F(SongSourceSearchTest, NameRulesOfTheSources)
{
    struct Case {
        SongSource source;
        const char* path;
        bool fits;
    };
    // FreeShow's suffix is matched with its case, EasyWorship's file names without it. The C: path
    // shows that a backslash ends a folder name too, and songs.db-wal that the whole name must
    // fit.
    for (const Case& c : std::vector<Case> {{SongSource::freeshow, "/a/b.show", true},
             {SongSource::freeshow, "/a/b.SHOW", false},
             {SongSource::easyworship, "/e/SONGS.DB", true},
             {SongSource::easyworship, "C:\\e\\Songs.dat", true},
             {SongSource::easyworship, "/e/songs.db-wal", false},
             {SongSource::propresenter, "/p/x.pro7", true},
             {SongSource::propresenter, "/p/x.prox", false}})
        EXPECT_EQ(SongSourceSearch::nameMatches(c.source, QLatin1String(c.path)), c.fits) << c.path;
}

TEST_F(SongSourceSearchTest, DefaultFoldersFollowTheHomeVariables)
{
    // The variables belong to the whole process, so they are kept here and put back at the end.
    // The checks in between are EXPECTs, which go on after a failure and so reach that.
    const QByteArray home = qgetenv("HOME");
    const QByteArray profile = qgetenv("USERPROFILE");
    QSettings settings;
    // A stored folder takes the place of the default, so it would hide the rules checked here.
    for (const SongSource source : kSyncedSongSources)
        settings.remove(SongSourcePaths::settingKey(source));

    qunsetenv("HOME");
    qputenv("USERPROFILE", m_dir.path().toUtf8());
    EXPECT_EQ(SongSourcePaths::defaultPathFor(SongSource::freeshow),
        m_dir.path() + QStringLiteral("/Documents/FreeShow"));
    // With none of a source's places on disk, its first Linux place is named.
    EXPECT_EQ(SongSourcePaths::defaultPathFor(SongSource::easyworship),
        m_dir.path() + QStringLiteral("/Documents/Softouch/EasyWorship"));
    EXPECT_EQ(SongSourcePaths::defaultPathFor(SongSource::propresenter),
        m_dir.path() + QStringLiteral("/Documents/ProPresenter/Libraries"));
    EXPECT_FALSE(SongSourcePaths::defaultPathExists(SongSource::easyworship));
    // The first place that exists wins: a Wine install before a folder copied to Documents,
    // a macOS home folder carried over last.
    for (const char* place : {"Library/Application Support/EasyWorship", "Documents/EasyWorship",
             ".wine/drive_c/users/Public/Documents/Softouch/EasyWorship"}) {
        // Goes from the weakest place to the strongest: the folder made in a round wins over those
        // of the earlier rounds, which stay on disk.
        QDir().mkpath(path(QLatin1String(place)));
        EXPECT_EQ(
            SongSourcePaths::defaultPathFor(SongSource::easyworship), path(QLatin1String(place)));
    }
    EXPECT_TRUE(SongSourcePaths::defaultPathExists(SongSource::easyworship));
    EXPECT_EQ(SongSourcePaths::defaultPathFor(SongSource::manual), std::nullopt);

    // Without either variable there is no home to build a path on.
    qunsetenv("USERPROFILE");
    for (const SongSource source : kSyncedSongSources)
        EXPECT_EQ(SongSourcePaths::defaultPathFor(source), std::nullopt);

    qputenv("HOME", home);
    // A null array means the variable was not set; writing it back would leave an empty one.
    if (!profile.isNull())
        qputenv("USERPROFILE", profile);
}

} // namespace
