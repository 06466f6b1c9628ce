/*
 * Writes ProPresenter files into a temporary folder and checks what the importer makes of them:
 * which files count as songs, how slide text becomes sections, and which files are refused and
 * why. Folder scans go through parseFromDirectory, whose found, songs and refused are compared
 * with the files written. Two later tests go below the scan, to isSongFile on raw bytes and
 * verifyMatch on single files. The fixture gives each test a fresh folder, fake clock and
 * importer.
 */
#include "features/songs/services/propresenter_importer.h"
#include "fixtures/song_import_fixture.h"
#include "song_import_test_support.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

class ProPresenterImporterTest : public ::testing::Test {
protected:
    // Takes a path relative to the temporary folder. Sets and .cache are not created anywhere
    // else, so the tests count on writeFixtureFile making missing parent folders.
    bool write(const QString& relative, const QByteArray& bytes)
    {
        return writeFixtureFile(m_dir.filePath(relative), bytes);
    }
    QTemporaryDir m_dir;
    FakeClock m_clock;
    // Holds a pointer to m_clock, so it must stay declared after it: members are destroyed in
    // reverse order.
    ProPresenterImporter m_importer {&m_clock};
};

TEST_F(ProPresenterImporterTest, ReadsEverySongFileOfTheFolder)
{
    const QStringList verse {QStringLiteral("Amazing grace, how sweet the sound"),
        QStringLiteral("That saved a wretch like me")};
    const QStringList chorus {
        QStringLiteral("Grâce étonnante, über alles"), QStringLiteral("놀라운 은혜")};
    // The chorus comes twice, once at another depth: one section.
    ASSERT_TRUE(write(QStringLiteral("Amazing Grace.pro7"),
        proPresentation(
            {.groups = {"Verse 1", "Chorus"}, .slides = {verse, chorus, chorus}, .depth = 7})));
    ASSERT_TRUE(write(QStringLiteral("Sets/Stage.pro"),
        proPresentation({.groups = {"Stage"}, .slides = {{QStringLiteral("Shine")}}, .depth = 3})));
    ASSERT_TRUE(write(QStringLiteral("Welcome.pro"),
        proPresentation({.groups = {"Welcome"}, .slides = {{QStringLiteral("Hello")}}})));
    ASSERT_TRUE(write(QStringLiteral("Licensed.pro"),
        proPresentation(
            {.groups = {"Verse 1"}, .slides = {{QStringLiteral("x")}}, .field15 = true})));
    // The suffix is matched with its case: Hymn.PRO is left out of the eight files found, and so
    // is the file in the hidden .cache folder below.
    ASSERT_TRUE(write(QStringLiteral("Hymn.PRO"),
        proPresentation({.groups = {"Verse"}, .slides = {{QStringLiteral("y")}}})));
    ASSERT_TRUE(write(QStringLiteral(".cache/Hidden.pro"),
        proPresentation({.groups = {"Verse"}, .slides = {{QStringLiteral("y")}}})));
    const QByteArray good
        = proPresentation({.groups = {"Verse"}, .slides = {{QStringLiteral("y")}}});
    ASSERT_TRUE(write(QStringLiteral("Truncated.pro"), good.left(good.size() / 3)));
    ASSERT_TRUE(write(
        QStringLiteral("Random.pro"), QByteArray("\x8f\x01\xff\xfe\x13\x37 random").repeated(20)));
    ASSERT_TRUE(write(QStringLiteral("Bad Escape.pro"),
        WireWriter()
            .message(12, WireWriter().message(1, WireWriter().text(2, QStringLiteral("Chorus"))))
            .text(13, QStringLiteral("{\\rtf1 \\u-70000?}"))
            .data()));
    // Larger than any song file: skipped unread (the file is sparse, it takes no room).
    {
        // One byte over the limit. The block closes the file before the scan starts.
        QFile huge(m_dir.filePath(QStringLiteral("Huge.pro")));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(kMaxSongFileBytes + 1));
    }
    // Neither link adds to the count: followed, they would bring in Amazing Grace and Stage a
    // second time.
    ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("Amazing Grace.pro7")),
        m_dir.filePath(QStringLiteral("Link.pro"))));
    ASSERT_TRUE(QFile::link(
        m_dir.filePath(QStringLiteral("Sets")), m_dir.filePath(QStringLiteral("Linked Sets"))));

    LogCapture log;
    const ScanResult result = runTask(m_importer.parseFromDirectory(m_dir.path()));

    // Amazing Grace, Bad Escape, Huge, Licensed, Random, Sets/Stage, Truncated, Welcome.
    EXPECT_EQ(result.found, 8);
    // An ASSERT, since at(0) and at(1) below need two songs. They come in path order, Amazing
    // Grace before Sets/Stage.
    ASSERT_EQ(result.songs.size(), 2);
    const ParsedSong grace = result.songs.at(0);
    EXPECT_EQ(grace.song.title, QStringLiteral("Amazing Grace"));
    EXPECT_EQ(grace.song.sourcePath, m_dir.filePath(QStringLiteral("Amazing Grace.pro7")));
    EXPECT_EQ(grace.song.source, SongSource::propresenter);
    // Holds because the importer takes its time from m_clock and the test never advances it.
    EXPECT_EQ(grace.song.importedAt, QDateTime::fromMSecsSinceEpoch(FakeClock::kStartWallMs));
    EXPECT_EQ(grace.song.author, std::nullopt);
    EXPECT_EQ(grace.song.ccliNumber, std::nullopt);
    EXPECT_EQ(grace.sections, unlabelled({verse.join('\n'), chorus.join('\n')}));
    EXPECT_EQ(result.songs.at(1).song.title, QStringLiteral("Stage"));
    EXPECT_EQ(result.songs.at(1).sections, unlabelled({QStringLiteral("Shine")}));
    EXPECT_EQ(log.lines()
                  .filter(QStringLiteral("PP parse failed for ")
                      + m_dir.filePath(QStringLiteral("Bad Escape.pro")) + ": ")
                  .size(),
        1);

    EXPECT_EQ(log.lines()
                  .filter(QStringLiteral("PP parse failed for ")
                      + m_dir.filePath(QStringLiteral("Huge.pro"))
                      + QStringLiteral(": file is larger than 64 MiB"))
                  .size(),
        1);
    // A parse failure such as Bad Escape.pro is logged but not listed here; the size refusal is
    // both logged and listed.
    EXPECT_EQ(result.refused, QStringList {QStringLiteral("Huge.pro: file is larger than 64 MiB")});
    EXPECT_EQ(runTask(m_importer.countFilesAtPath(m_dir.path())), 8);
}

// Each slide's RTF is cleaned through several copies of it, and a presentation may hold any
// number of slides: a slide of megabytes of RTF, and a song past its limits, are refused with
// their reasons while the folder's other presentations are read.
TEST_F(ProPresenterImporterTest, RefusesHugeSlidesAndSongsPastTheLimitsAndReadsTheOthers)
{
    std::vector<QStringList> manySlides;
    // Each slide opens with its own number because equal slides fold into one section. 2,000
    // slides of 600 letters make 1,200,000 characters before the numbers are added, past the limit
    // of 1,000,000.
    for (int i = 0; i < 2'000; ++i)
        manySlides.push_back({QStringLiteral("%1 ").arg(i) + QString(600, u'y')});
    ASSERT_TRUE(write(QStringLiteral("Good.pro"),
        proPresentation({.groups = {"Verse"}, .slides = {{QStringLiteral("Shine")}}})));
    // 4 * 1024 * 1024 is 4194304, exactly the limit, so it is the RTF markup around the letters
    // that takes the slide over it.
    ASSERT_TRUE(write(QStringLiteral("Huge Slide.pro"),
        proPresentation({.groups = {"Verse"}, .slides = {{QString(4 * 1024 * 1024, u'x')}}})));
    ASSERT_TRUE(write(QStringLiteral("Many Slides.pro"),
        proPresentation({.groups = {"Verse"}, .slides = manySlides})));

    const ScanResult result = runTask(m_importer.parseFromDirectory(m_dir.path()));
    ASSERT_EQ(result.songs.size(), 1);
    EXPECT_EQ(result.songs.at(0).song.title, QStringLiteral("Good"));
    ASSERT_EQ(result.refused.size(), 2);
    // The exact count depends on the markup the fixture writes, so only the text around it is
    // compared.
    EXPECT_TRUE(result.refused.at(0).startsWith(QStringLiteral("Huge Slide.pro: a slide has ")))
        << result.refused.at(0).toStdString();
    EXPECT_TRUE(result.refused.at(0).endsWith(
        QStringLiteral(" characters of RTF, more than the 4194304 a slide may have")))
        << result.refused.at(0).toStdString();
    EXPECT_EQ(result.refused.at(1),
        QStringLiteral(
            "Many Slides.pro: more than the 1000000 characters of lyrics a song may have"));
}

TEST_F(ProPresenterImporterTest, DecidesWhatIsASongFromTheTopLevelFields)
{
    // Builds a group as the importer reads it: a message in field 1 that holds an id in its field
    // 1 and the name in its field 2.
    auto group = [](const QByteArray& name) {
        return WireWriter().message(1, WireWriter().bytes(1, "id").bytes(2, name));
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool song;
    };
    // CHORUS 2 fits despite its case, number and outer spaces. An arrangement, field 14, makes a
    // song through a non-empty id in field 1 or a group in field 3; a name in field 2 is not
    // enough.
    const QList<Case> cases {
        {"song group name", WireWriter().message(12, group("  CHORUS 2 ")).data(), true},
        {"a name containing tag", WireWriter().message(12, group("Stage")).data(), true},
        {"other names",
            WireWriter().message(12, group("Welcome")).message(12, group("Offering")).data(),
            false},
        {"a later group decides",
            WireWriter().message(12, group("Welcome")).message(12, group("Bridge")).data(), true},
        {"only the first name of a group counts",
            WireWriter()
                .message(12, WireWriter().message(1, WireWriter().bytes(2, "x").bytes(2, "Intro")))
                .data(),
            false},
        {"field 15 wins",
            WireWriter().message(12, group("Verse")).message(15, WireWriter().bytes(1, "x")).data(),
            false},
        {"an empty field 15 does not",
            WireWriter().bytes(15, QByteArray()).message(12, group("Verse")).data(), true},
        {"arrangement with an id", WireWriter().message(14, WireWriter().bytes(1, "a")).data(),
            true},
        {"arrangement with groups",
            WireWriter().message(14, WireWriter().bytes(1, QByteArray()).bytes(3, "g")).data(),
            true},
        {"empty arrangement", WireWriter().message(14, WireWriter().bytes(2, "name")).data(),
            false},
        {"nothing", QByteArray(), false}};
    for (const Case& c : cases)
        EXPECT_EQ(ProPresenterImporter::isSongFile(c.bytes), c.song) << c.name;
}

TEST_F(ProPresenterImporterTest, VerifiesFilesThatDoNotLookLikeText)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool match;
    };
    // The binary case is two field tags and 12 zero bytes. The files made here share the .pro
    // suffix, so the content alone decides.
    for (const Case& c : {Case {"binary", WireWriter().fixed64(1, 0).fixed32(2, 0).data(), true},
             Case {"two of three bytes outside text", QByteArray("\x01\x02a"), true},
             Case {"text", QByteArray("{\"title\": \"a song\"}"), false},
             Case {"empty", QByteArray(), false}}) {
        const QString path = m_dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".pro"));
        ASSERT_TRUE(writeFixtureFile(path, c.bytes));
        EXPECT_EQ(runTask(m_importer.verifyMatch(path)), c.match) << c.name;
    }
    // A file that cannot be opened is no match rather than an error.
    EXPECT_FALSE(runTask(m_importer.verifyMatch(m_dir.filePath(QStringLiteral("missing.pro")))));
}

} // namespace
