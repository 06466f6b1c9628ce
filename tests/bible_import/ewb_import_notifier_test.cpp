/*
 * Drives whole import runs, from files in a temporary folder to rows in the Bible database, and
 * checks the final status, the messages shown on the way, the one report a finished run sends and
 * the log. The fixture points settings and TMPDIR into the test's folder and replaces the cloud
 * list, the local list and the error reporter in a provider container. Tests write files first,
 * then call sync() or override(), which create the notifier if needed and wait for the run. A new
 * container gives a new notifier, and recording must then be set to false for its messages to be
 * kept.
 */
#include "bible_import/bible_db_fixture.h"
#include "bible_import/zip_fixture.h"
#include "core/services/app_error_handler.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/bibles/providers/ewb_import_provider.h"
#include "features/bibles/services/bible_import_settings.h"
#include "features/bibles/services/bibles_error_reporter.h"
#include "fixtures/ewb_fixture.h"
#include "platform/state/provider_container.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/task_runner.h"

#include <QDir>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

struct Report {
    QString code;
    QString text;
    QString context;
};

class EwbImportNotifierTest : public BibleDbTest {
protected:
    void SetUp() override
    {
        // The base opens the database first, and the container comes last, so that settings and
        // environment are in place before a provider is built.
        BibleDbTest::SetUp();
        QSettings settings;
        settings.setValue(BibleImportSettings::kEasyWorshipFolderKey, ewFolder());
        settings.setValue(BibleImportSettings::kSearchRootsKey, QStringList {path("Users")});
        // Settings outlive a single test, so a folder remembered by an earlier run would be found
        // again.
        settings.remove(BibleImportSettings::kLastFoundPathKey);
        ASSERT_TRUE(QDir().mkpath(path("tmp")));
        savedTmp = qgetenv("TMPDIR");
        // Archives are unpacked below TMPDIR; a folder of the test's own lets it check that
        // nothing is left behind.
        qputenv("TMPDIR", path("tmp").toUtf8());
        makeContainer();
    }

    void TearDown() override
    {
        // The notifier has to go while the database and the temporary folder still exist.
        container.reset();
        qputenv("TMPDIR", savedTmp);
        BibleDbTest::TearDown();
    }

    void makeContainer()
    {
        container = std::make_unique<ProviderContainer>();
        // The list is put together when the provider is built, so cloud and cloudFails must be set
        // before the first run or peek in a container.
        container->overrideWith(cloudBibleVersionsProvider, [this](Ref&) {
            if (cloudFails)
                return SharedFuture<BibleVersionList>::failed(
                    std::make_exception_ptr(std::runtime_error("offline")));
            BibleVersionList list;
            for (const QString& abbreviation : std::as_const(cloud))
                list.append({.id = 1,
                    .name = abbreviation,
                    .abbreviation = abbreviation,
                    .year = 0,
                    .source = BibleVersionSource::cloud});
            return SharedFuture<BibleVersionList>::ready(list);
        });
        // The list is empty whatever the database holds. What the messages call already synced
        // therefore comes from the stored rows, and this provider serves to show whether the lists
        // are built again.
        container->overrideWith(localBibleVersionsProvider, [this](Ref&) {
            ++localListBuilds;
            return SharedFuture<BibleVersionList>::ready({});
        });
        container->overrideWith(biblesErrorReporterProvider, [this](Ref&) -> BiblesErrorReporter {
            return [this](const QString& code, std::exception_ptr error, const QString& context) {
                reports.append({code, ReportedError(error).text(), context});
            };
        });
    }

    // Lies below the Users folder, so the disk search meets it as well as the direct lookup.
    QString ewFolder() const { return path("Users/Shared/Softouch/Easyworship.v8/Plugins/Bibles"); }

    void bible(const QString& file, const QString& abbreviation, int verses = 2)
    {
        QDir().mkpath(QFileInfo(file).path());
        QList<ewb_fixture::Verse> list;
        // The abbreviation goes in last, so one that contains "%1" is not filled in by a later
        // arg.
        for (int v = 1; v <= verses; ++v)
            list.append({1, v, QStringLiteral("Verse %1 of %2.").arg(v).arg(abbreviation)});
        ewb_fixture::write(file, abbreviation + " Bible", abbreviation, {{"Genesis", list}});
    }

    void junk(const QString& file)
    {
        QDir().mkpath(QFileInfo(file).path());
        zip_fixture::write(file, "no database here");
    }

    // Creates the notifier on first use, which also starts its peek. The flag keeps a second call
    // from connecting again and recording each message twice; a status without a message is
    // recorded as an empty string.
    EwbImportNotifier& notifier()
    {
        EwbImportNotifier& n = container->read(ewbImportProvider);
        if (!recording) {
            QObject::connect(&n, &NotifierBase::stateChanged, &n,
                [this, &n] { history.append(n.state().message.value_or(QString())); });
            recording = true;
        }
        return n;
    }

    void sync() { runTask(notifier().runSync()); }
    // The word override is special only after a declaration, so it can name a method.
    void override() { runTask(notifier().runOverride()); }

    const EwbImportStatus& status() { return notifier().state(); }

    // Lines of the latest report, or an empty list when no run has reported.
    QStringList diagnostics() const
    {
        return reports.isEmpty() ? QStringList() : reports.last().text.split(u'\n');
    }

    // Sorted by abbreviation, so the expected lists do not depend on the order of import.
    QStringList abbreviationsOf(const QString& source)
    {
        QStringList out;
        for (const QVariantList& row :
            rows("SELECT abbreviation FROM bible_versions WHERE source = ? ORDER BY abbreviation",
                {source}))
            out.append(row.value(0).toString());
        return out;
    }

    std::unique_ptr<ProviderContainer> container;
    QStringList cloud;
    bool cloudFails = false;
    int localListBuilds = 0;
    QList<Report> reports;
    QStringList history;
    bool recording = false;
    QByteArray savedTmp;
};

} // namespace

TEST_F(EwbImportNotifierTest, SyncImportsNewBiblesAndAccountsForTheRest)
{
    // Two files share an abbreviation and the first one met wins: the copy gives 1 verse and KJV
    // gives 2, which makes the 3 verses expected. Had asv.ewb been taken, the total would be 5.
    bible(ewFolder() + "/asv-copy.ewb", "ASV", 1);
    bible(ewFolder() + "/asv.ewb", "ASV", 3);
    bible(ewFolder() + "/kjv.ewb", "KJV", 2);
    bible(ewFolder() + "/niv.ewb", "NIV");
    junk(ewFolder() + "/junk.ewb");
    cloud = {"NIV"};
    // Builds the list once, so that its absence at the end shows that the run dropped it.
    container->read(localBibleVersionsProvider);
    ASSERT_EQ(localListBuilds, 1);

    sync();

    const EwbImportStatus& s = status();
    EXPECT_EQ(s.phase, EwbImportPhase::success);
    EXPECT_EQ(
        s.message, QString::fromUtf8("2 imported \u00b7 3 verses \u00b7 1 on the service (NIV)"));
    EXPECT_EQ(s.importedCount, 2);
    EXPECT_EQ(s.verseCount, 3);
    // The damaged file does not count as a failure and the message leaves it out; the diagnostics
    // name it as unreadable.
    EXPECT_TRUE(s.failures.isEmpty());
    EXPECT_TRUE(s.finishedAt.has_value());
    EXPECT_EQ(abbreviationsOf("easyworship"), (QStringList {"ASV", "KJV"}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM bible_verses"), (QList<QVariantList> {{qint64(3)}}));
    EXPECT_TRUE(
        history.contains(QString::fromUtf8("Comparing bibles against the service + local\u2026")));
    // In brackets stand the books done out of the books in the file, then the verses of this
    // Bible: KJV shows 2 and not the running total of 3.
    EXPECT_TRUE(history.contains(QString::fromUtf8("Importing ASV (1/1 \u00b7 1)  bible 1/2")));
    EXPECT_TRUE(history.contains(QString::fromUtf8("Importing KJV (1/1 \u00b7 2)  bible 2/2")));
    // The version lists are read afresh after an import.
    EXPECT_FALSE(container->exists(localBibleVersionsProvider));

    // A run that went well is reported too, once, with its diagnostics as the error text.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].code, "bibles-002");
    EXPECT_EQ(reports[0].context, "bible sync diagnostic");
    EXPECT_EQ(diagnostics(),
        (QStringList {"forceBroad=false", "tier1 default=" + ewFolder(), "tier2 cached=null",
            "resolved fast dirs=[" + ewFolder() + "]", "dirs=1 ewb=5 zip=0",
            "dup ASV skipped: asv.ewb", "classified: import=2 cloud=NIV local= unreadable=junk.ewb",
            "result: imported=2 verses=3 failures="}));
}

TEST_F(EwbImportNotifierTest, RunsWithNothingNewSayWhatIsAlreadyThere)
{
    struct Case {
        const char* name;
        QStringList localSources; // one stored version per entry
        QStringList files; // abbreviations of the files found; "" for a damaged file
        QStringList cloud;
        QString message;
    };
    // The second stored version is named V1, so a file with that abbreviation counts as known
    // locally; the others are L0 and L2. One stored version gives the short message and several
    // give their number. With none stored, the text depends on whether a file was unreadable.
    // Every case ends as a success with nothing imported.
    const Case cases[] = {
        {"only the built-in version", {"bundled"}, {"KJV"}, {"KJV"}, "Already synced"},
        {"three of any source", {"bundled", "easyworship", "manual"}, {"V1"}, {},
            "All 3 bibles already synced"},
        {"some unreadable", {"bundled", "easyworship"}, {"V1", ""}, {},
            QString::fromUtf8("2 already synced \u00b7 1 unreadable")},
        {"nothing stored, unreadable", {}, {""}, {}, "1 unreadable"},
        {"nothing stored, all in the cloud", {}, {"NIV"}, {"NIV"}, "No bibles to import"},
    };
    int caseIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM bible_versions");
        for (int i = 0; i < c.localSources.size(); ++i)
            addVersion(i == 1 ? "V1" : QStringLiteral("L%1").arg(i), c.localSources[i]);
        // A folder per case keeps the files of earlier cases out of the scan.
        const QString folder = path(QStringLiteral("case%1/Softouch").arg(caseIndex++));
        QSettings().setValue(BibleImportSettings::kEasyWorshipFolderKey, folder);
        for (int i = 0; i < c.files.size(); ++i) {
            const QString file = folder + QStringLiteral("/f%1.ewb").arg(i);
            if (c.files[i].isEmpty())
                junk(file);
            else
                bible(file, c.files[i]);
        }
        cloud = c.cloud;
        reports.clear();
        // The new container reads the new cloud list, and its notifier starts without the last
        // case's status.
        makeContainer();
        recording = false;
        sync();
        EXPECT_EQ(status().phase, EwbImportPhase::success);
        EXPECT_EQ(status().message, c.message);
        EXPECT_EQ(status().importedCount, 0);
        EXPECT_EQ(reports.size(), 1);
    }
}

TEST_F(EwbImportNotifierTest, NoFolderMeansNothingFoundAndNothingDeleted)
{
    addVersion("OLD", "easyworship");
    QDir().mkpath(path("Users/x/Music"));
    // The folder was never made and Users holds no Bible. An override replaces the imported
    // versions, but here it must stop before deleting, so OLD survives.
    override();
    EXPECT_EQ(status().phase, EwbImportPhase::fail);
    EXPECT_EQ(status().message, "No EasyWorship bibles found");
    EXPECT_EQ(abbreviationsOf("easyworship"), QStringList {"OLD"});
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(diagnostics(), (QStringList {"forceBroad=true", "broad candidates=0: "}));

    // A folder that has something (an archive in EasyWorship's folder) but no Bible in it.
    reports.clear();
    QDir().mkpath(ewFolder());
    zip_fixture::write(ewFolder() + "/other.zip", zip_fixture::archive({{"a.txt", "x"}}));
    sync();
    // A folder was found this time, so the run ends as a success with nothing in it, where no
    // folder at all was a failure.
    EXPECT_EQ(status().phase, EwbImportPhase::success);
    EXPECT_EQ(status().message, "No bibles found");
}

TEST_F(EwbImportNotifierTest, OverrideSearchesTheDisksAndImportsEverythingAgain)
{
    // The id is kept to show that the built-in KJV row stays the same row while the imported one
    // beside it is replaced.
    const qint64 bundled = addVersion("KJV", "bundled");
    addVersion("KJV", "easyworship");
    addVersion("OLD", "easyworship");
    const QString folder = path("Users/pastor/Bibles");
    bible(folder + "/kjv.ewb", "KJV", 4);
    bible(folder + "/web.ewb", "WEB", 1);
    bible(ewFolder() + "/asv.ewb", "ASV"); // found by the search like any other folder

    override();

    EXPECT_EQ(status().phase, EwbImportPhase::success);
    // 4 + 1 + 2 verses from three files in two folders.
    EXPECT_EQ(status().message, QString::fromUtf8("3 imported \u00b7 7 verses"));
    // OLD has no file any more and is gone: an override leaves the versions it has just imported
    // and no earlier ones of that source.
    EXPECT_EQ(abbreviationsOf("easyworship"), (QStringList {"ASV", "KJV", "WEB"}));
    EXPECT_EQ(rows("SELECT id FROM bible_versions WHERE source = 'bundled'"),
        (QList<QVariantList> {{bundled}}));
    EXPECT_TRUE(history.contains(QString::fromUtf8("Searching for EasyWorship bibles\u2026")));
    EXPECT_TRUE(history.contains(QString::fromUtf8("Searching\u2026 1 files \u00b7 1 matches")));
    // The folder with the most hits is the one remembered, 2 against 1.
    EXPECT_EQ(BibleImportSettings::lastFoundPath(), folder);
    EXPECT_TRUE(
        diagnostics().contains("broad candidates=2: " + folder + "(2); " + ewFolder() + "(1)"));
}

TEST_F(EwbImportNotifierTest, ArchivesOutsideEasyWorshipGiveTheirEwbFilesOnly)
{
    // Both databases are valid Bibles and lie outside Users, where the search cannot meet them.
    // Just their copies in the archive can be found, so the second one is missing from the result
    // because of its name.
    ewb_fixture::write(path("kjv.ewb"), "King James", "KJV", {{"Genesis", {{1, 1, "In"}}}});
    ewb_fixture::write(path("notes.db"), "Notes", "NOTES", {{"Genesis", {{1, 1, "a"}}}});
    auto read = [](const QString& file) {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    QDir().mkpath(path("Users/x/Downloads"));
    zip_fixture::write(path("Users/x/Downloads/bibles.zip"),
        zip_fixture::archive(
            {{"KJV.ewb", read(path("kjv.ewb"))}, {"notes.db", read(path("notes.db"))}}));

    // ewFolder() does not exist here, so the sync has to go on to the archive in Downloads, which
    // is looked into before it is unpacked.
    sync();

    EXPECT_EQ(status().message, QString::fromUtf8("1 imported \u00b7 1 verses"));
    EXPECT_EQ(abbreviationsOf("easyworship"), QStringList {"KJV"});
    const QStringList diag = diagnostics();
    EXPECT_TRUE(diag.contains("peek bibles.zip: lists .ewb"));
    EXPECT_TRUE(diag.contains("zip bibles.zip: entries=[KJV.ewb,notes.db] extracted=1"));
    // The unpacked copies are removed once the run is over.
    EXPECT_EQ(QDir(path("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(EwbImportNotifierTest, ArchivesInTheEasyWorshipFolderGiveEveryDatabase)
{
    ewb_fixture::write(path("asv.ewb"), "American Standard", "ASV", {{"Genesis", {{1, 1, "In"}}}});
    // The .db ending would be passed over in an archive elsewhere; inside ewFolder() it is enough
    // that the entry is a database.
    ewb_fixture::write(path("web.db"), "World English", "WEB", {{"Genesis", {{1, 1, "a"}}}});
    auto read = [](const QString& file) {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    QDir().mkpath(ewFolder());
    zip_fixture::write(ewFolder() + "/bibles.zip",
        zip_fixture::archive(
            {{"ASV.ewb", read(path("asv.ewb"))}, {"web.db", read(path("web.db"))}}));

    sync();

    EXPECT_EQ(abbreviationsOf("easyworship"), (QStringList {"ASV", "WEB"}));
    // The place alone vouches for the archive, so its entries are not listed beforehand.
    EXPECT_FALSE(diagnostics().join(u'\n').contains("peek "));
    EXPECT_EQ(QDir(path("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(EwbImportNotifierTest, FailedFilesAndSkippedBooksAreNamed)
{
    bible(ewFolder() + "/broken.ewb", "BRK");
    // Header and books can still be read, so the file is accepted for import and fails later, when
    // its streams are needed.
    ewb_fixture::execute(ewFolder() + "/broken.ewb", "DROP TABLE streams");
    QByteArray info, stream;
    ewb_fixture::pack({"Exodus", {{1, 1, "x"}}}, &info, &stream);
    // Exodus has a good index but a stream that is not zlib data. That costs the one book, and
    // Genesis is still imported.
    ewb_fixture::write(ewFolder() + "/kjv.ewb", "King James", "KJV",
        {{"Genesis", {{1, 1, "In the beginning"}}}, ewb_fixture::Book::raw("Exodus", info, "bad")});
    // Without the cloud list the run goes on and leaves a log line instead of failing.
    cloudFails = true;
    LogCapture log;

    sync();

    const EwbImportStatus& s = status();
    // One failed file makes the whole run a failure, although KJV is stored and counted.
    EXPECT_EQ(s.phase, EwbImportPhase::fail);
    EXPECT_EQ(s.message,
        QString::fromUtf8(
            "1 imported \u00b7 1 verses \u00b7 KJV (1 book skipped) \u00b7 broken.ewb failed"));
    // The error text comes first and the file name second, the other way round from the
    // diagnostics line.
    EXPECT_EQ(s.failures, (QList<EwbImportFailure> {{"no such table: streams", "broken.ewb"}}));
    EXPECT_EQ(s.importedCount, 1);
    EXPECT_TRUE(diagnostics().contains(
        "result: imported=1 verses=1 failures=broken.ewb:no such table: streams"));
    EXPECT_EQ(log.linesStartingWith("[bibles] cloud peek failed (degraded): offline").size(), 1);
    EXPECT_EQ(log.linesStartingWith("[bibles] EW import FAILED for broken.ewb: ").size(), 1);
    EXPECT_EQ(log.linesStartingWith("[bibles] imported KJV (1 verses, 1 books skipped)").size(), 1);
}

TEST_F(EwbImportNotifierTest, ASecondRunDuringARunIsDropped)
{
    bible(ewFolder() + "/kjv.ewb", "KJV");
    LogCapture log;
    EwbImportNotifier& n = notifier();
    // The call itself claims the run, before its task is waited for. The override that follows
    // finds it taken and ends at once, which is why its task can be waited for first.
    auto first = n.runSync();
    auto second = n.runOverride();
    runTask(std::move(second));
    runTask(std::move(first));
    EXPECT_EQ(log
                  .linesStartingWith(QString::fromUtf8(
                      "[bibles] _runImport requested while one already in flight \u2014 ignoring"))
                  .size(),
        1);
    // The dropped run sends no report.
    EXPECT_EQ(reports.size(), 1);
    EXPECT_EQ(abbreviationsOf("easyworship"), QStringList {"KJV"});
    // Once it is over, the next run goes ahead.
    sync();
    EXPECT_EQ(reports.size(), 2);
    EXPECT_EQ(status().message, "Already synced");
}

TEST_F(EwbImportNotifierTest, AnUnexpectedErrorFailsTheRunWithItsDiagnostics)
{
    QDir().mkpath(ewFolder());
    zip_fixture::write(ewFolder() + "/bibles.zip", zip_fixture::archive({{"a.txt", "x"}}));
    // Unpacking needs a temporary folder and this one cannot be made. The error belongs to no
    // single file, so it ends the run. TearDown puts the variable back.
    qputenv("TMPDIR", path("no/such/folder").toUtf8());
    LogCapture log;
    sync();
    EXPECT_EQ(status().phase, EwbImportPhase::fail);
    EXPECT_EQ(status().message, QString::fromUtf8("Sync failed \u2014 tap to retry"));
    EXPECT_EQ(
        log.linesStartingWith("[bibles] sync crashed: cannot create a temporary folder").size(), 1);
    ASSERT_EQ(reports.size(), 1);
    // The error is added after the lines gathered so far, so the report still shows how far the
    // run came.
    EXPECT_TRUE(diagnostics().last().startsWith("UNHANDLED: cannot create a temporary folder"));
}

TEST_F(EwbImportNotifierTest, AbbreviationsWithPlaceMarkersAreShownAsTheyAre)
{
    QByteArray info, stream;
    ewb_fixture::pack({"Exodus", {{1, 1, "x"}}}, &info, &stream);
    QDir().mkpath(ewFolder());
    // Text put in by one arg call is searched again by the next in a chain, so an abbreviation of
    // "%1%2" would take in the counts meant for the message. The skipped book makes its own log
    // line and the "1 book skipped" note pass through the same test.
    ewb_fixture::write(ewFolder() + "/a.ewb", "Marker Bible", "%1%2",
        {{"Genesis", {{1, 1, "In"}}}, ewb_fixture::Book::raw("Exodus", info, "bad")});
    bible(ewFolder() + "/b.ewb", "B%1", 2);
    LogCapture log;

    sync();

    EXPECT_EQ(status().message,
        QString::fromUtf8("2 imported \u00b7 3 verses \u00b7 %1%2 (1 book skipped)"));
    // One of two books was imported, hence 1/2; the log line below counts the skipped book from
    // one, as 2/2.
    EXPECT_TRUE(history.contains(QString::fromUtf8("Importing %1%2 (1/2 \u00b7 1)  bible 1/2")));
    EXPECT_TRUE(history.contains(QString::fromUtf8("Importing B%1 (1/1 \u00b7 2)  bible 2/2")));
    EXPECT_EQ(
        log.linesStartingWith("[bibles] imported %1%2 (1 verses, 1 books skipped)").size(), 1);
    EXPECT_EQ(log.linesStartingWith("[ewb] %1%2: book \"Exodus\" (index 2/2) skipped: ").size(), 1);
}

TEST_F(EwbImportNotifierTest, ADisposedNotifiersRunStopsAtItsNextStep)
{
    bible(ewFolder() + "/a.ewb", "AAA");
    bible(ewFolder() + "/b.ewb", "BBB");
    EwbImportNotifier& first = notifier();
    bool disposing = false;
    // Disposed while its first Bible is being imported; from outside, as a page going away does.
    QObject::connect(&first, &NotifierBase::stateChanged, &first, [&] {
        // The importing phase sends many changes, and the flag lets the first one alone ask for
        // the removal.
        if (first.state().phase == EwbImportPhase::importing && !disposing) {
            disposing = true;
            // Put off to the event loop, so the notifier is not destroyed in the middle of its own
            // signal.
            QTimer::singleShot(0, [this] { container->invalidate(ewbImportProvider); });
        }
    });
    auto run = first.runSync();
    runTask(std::move(run));

    ASSERT_TRUE(disposing);
    // The container has let go of the notifier, so the reference first must not be used from here
    // on.
    EXPECT_FALSE(container->exists(ewbImportProvider));
    // The Bible under way is written whole; the next one is left to whoever runs next.
    EXPECT_EQ(abbreviationsOf("easyworship"), QStringList {"AAA"});
    EXPECT_TRUE(reports.isEmpty());

    // The old connection ended with its notifier; the next one needs its own.
    recording = false;
    sync();
    // AAA is already stored, so the new run brings in the 2 verses of BBB alone.
    EXPECT_EQ(status().message, QString::fromUtf8("1 imported \u00b7 2 verses"));
    EXPECT_EQ(abbreviationsOf("easyworship"), (QStringList {"AAA", "BBB"}));
}

TEST_F(EwbImportNotifierTest, PeekCountsTheNewBiblesOfTheFastFolder)
{
    // Of the four files, ASV is stored, NIV is on the service and one is damaged, which leaves KJV
    // as the one new Bible.
    addVersion("ASV", "easyworship");
    bible(ewFolder() + "/asv.ewb", "ASV");
    bible(ewFolder() + "/niv.ewb", "NIV");
    bible(ewFolder() + "/kjv.ewb", "KJV");
    junk(ewFolder() + "/junk.ewb");
    cloud = {"NIV"};
    // The peek runs by itself once the notifier exists.
    EwbImportNotifier& n = notifier();
    // Nothing here starts the peek, so the test waits up to ten seconds for its phase to arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return n.state().phase == EwbImportPhase::diff; }, 10000));
    EXPECT_EQ(n.state().message, "1 new bible to sync (KJV)");

    bible(ewFolder() + "/web.ewb", "WEB");
    runTask(n.peekStatus()); // not idle any more: nothing changes
    EXPECT_EQ(n.state().message, "1 new bible to sync (KJV)");

    // A fresh notifier starts idle and may peek again; now KJV and WEB are new, and with more than
    // one the message gives the number without names.
    makeContainer();
    recording = false;
    EwbImportNotifier& fresh = notifier();
    runTask(fresh.peekStatus());
    EXPECT_EQ(fresh.state().phase, EwbImportPhase::diff);
    EXPECT_EQ(fresh.state().message, "2 new bibles to sync");
    // A peek is not a run, so it leaves no finishing time.
    EXPECT_FALSE(fresh.state().finishedAt.has_value());
}

TEST(EwbImportNotifierFormat, ThousandsAndClippedDiagnostics)
{
    EXPECT_EQ(EwbImportNotifier::formatThousands(0), "0");
    EXPECT_EQ(EwbImportNotifier::formatThousands(999), "999");
    EXPECT_EQ(EwbImportNotifier::formatThousands(1000), "1,000");
    EXPECT_EQ(EwbImportNotifier::formatThousands(4567), "4,567");
    EXPECT_EQ(EwbImportNotifier::formatThousands(1234567), "1,234,567");

    const QString whole(3500, u'a');
    // 3500 characters is the limit and still passes whole.
    EXPECT_EQ(EwbImportNotifier::clipDiagnostics(whole), whole);
    // Of 4000 characters the last 3500 stay, since the end tells how the run went; the marker
    // comes on top of them.
    const QString longer = QString(500, u'x') + whole;
    EXPECT_EQ(
        EwbImportNotifier::clipDiagnostics(longer), QString::fromUtf8("[clipped]\u2026") + whole);

    // Either name is found inside a longer folder name and in whatever case it is written.
    EXPECT_TRUE(EwbImportNotifier::isEwTreePath("/Users/Shared/SofTouch/x"));
    EXPECT_TRUE(EwbImportNotifier::isEwTreePath("/media/EASYWORSHIP 7"));
    EXPECT_FALSE(EwbImportNotifier::isEwTreePath("/home/x/Downloads"));
}
