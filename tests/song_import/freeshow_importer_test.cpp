/*
 * Checks how a folder of JSON show files becomes songs: which files count, which layout is
 * followed, how slides turn into sections, and what stops a show. The folder tests write files
 * into a temporary directory, run parseFromDirectory to its end and compare the songs, the found
 * count and the refused list. The rule tests pass bytes straight to parseShowBytes, where a show
 * ends in one of three ways: a song, an empty optional for something that is no song, or an
 * exception. In a folder scan, a show that fails to parse costs a log line and one past a limit
 * costs an entry in refused, while its neighbours are still read.
 */
#include "features/songs/services/freeshow_importer.h"
#include "fixtures/song_import_fixture.h"
#include "song_import_test_support.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh directory, clock and importer, so files written by one test can't change
// the counts of another.
class FreeShowImporterTest : public ::testing::Test {
protected:
    // Takes a path relative to the temporary directory and returns whether the write succeeded, so
    // callers wrap it in ASSERT_TRUE and stop before scanning an incomplete folder.
    bool write(const QString& relative, const QByteArray& bytes)
    {
        return writeFixtureFile(m_dir.filePath(relative), bytes);
    }
    // Parses without writing a file: the path only supplies the fallback title. Its doubled suffix
    // is deliberate input, since a show that names itself nowhere must come out as "My Song" with
    // both ".show" endings gone.
    std::optional<ParsedSong> parseJson(const char* json)
    {
        return FreeShowImporter::parseShowBytes(
            m_dir.filePath(QStringLiteral("My Song.show.show")), QByteArray(json));
    }
    QTemporaryDir m_dir;
    FakeClock m_clock;
    // Holds a pointer to m_clock, so it must stay declared after it: members are built in order
    // and destroyed in reverse, which keeps the clock alive for as long as the importer.
    FreeShowImporter m_importer {&m_clock};
};

TEST_F(FreeShowImporterTest, ReadsEveryShowOfTheFolder)
{
    const QString korean = QStringLiteral("내 영혼이 은총 입어");
    // One show carries many rules at once. The blank second line of "v1" is dropped, the blank
    // label of "ch" becomes no label, and &amp; is decoded. The layout names five slides, but
    // "missing" has no definition and takes no position, so the four sections are numbered 0 to 3
    // without a gap.
    ASSERT_TRUE(write(QStringLiteral("Great Is Thy Faithfulness.show"),
        freeShowShow(QStringLiteral("  Great Is Thy Faithfulness "),
            {{"v1", "Verse 1", {"Great is Thy faithfulness, O God my Father", "  "}},
                {"ch", "  ", {"Morning by morning &amp; new mercies", "Schön, café, " + korean}}},
            {"v1", "ch", "ch", "missing", "ch"},
            QStringLiteral(
                "{\"author\": \" Thomas Chisholm \", \"copyright\": \"  \", \"CCLI\": 18723}"))));
    // The suffix is matched in lower case only. This show is otherwise usable, so if it were
    // picked up there would be two songs and a found count of 6.
    ASSERT_TRUE(write(QStringLiteral("Other.SHOW"),
        freeShowShow(QStringLiteral("x"), {{"a", "", {"a"}}}, {"a"})));
    // An array without a second element is counted as found but gives no song. It also shows that
    // subfolders are scanned.
    ASSERT_TRUE(write(QStringLiteral("Sub/One Element.show"), QByteArray("[\"only\"]")));
    ASSERT_TRUE(write(QStringLiteral("Sub/Not Json.show"), QByteArray("[\"x\", {\"name\": ")));
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 can't continue it, so the text is invalid
    // although the JSON around it is well formed.
    ASSERT_TRUE(write(
        QStringLiteral("Sub/Bad Utf8.show"), QByteArray("[\"x\", {\"name\": \"\xC3\x28\"}]")));
    ASSERT_TRUE(write(QStringLiteral("Sub/Mistyped.show"),
        QByteArray(
            "[\"x\", {\"name\": 5, \"layouts\": {\"l\": {\"slides\": [{\"id\": \"s\"}]}}}]")));

    // Has to exist before the scan starts, because the failure lines checked below are written
    // while it runs.
    LogCapture log;
    const ScanResult result = runTask(m_importer.parseFromDirectory(m_dir.path()));
    // Six files are on disk and five count: all but Other.SHOW. Files that fail or hold no song
    // stay in the number.
    EXPECT_EQ(result.found, 5);
    ASSERT_EQ(result.songs.size(), 1);
    const ParsedSong& song = result.songs.at(0);
    EXPECT_EQ(song.song.title, QStringLiteral("Great Is Thy Faithfulness"));
    EXPECT_EQ(song.song.author, QStringLiteral(" Thomas Chisholm "));
    EXPECT_EQ(song.song.copyright, std::nullopt);
    EXPECT_EQ(song.song.ccliNumber, QStringLiteral("18723"));
    EXPECT_EQ(song.song.source, SongSource::freeshow);
    // The time comes from the injected clock, which still stands at its start value, so an exact
    // comparison is possible.
    EXPECT_EQ(song.song.importedAt, QDateTime::fromMSecsSinceEpoch(FakeClock::kStartWallMs));
    EXPECT_EQ(
        song.song.sourcePath, m_dir.filePath(QStringLiteral("Great Is Thy Faithfulness.show")));
    const QString chorus
        = QStringLiteral("Morning by morning & new mercies\nSchön, café, ") + korean;
    // A slide used three times gives three full sections, each with its own position, rather than
    // one section with a repeat count.
    EXPECT_EQ(song.sections,
        (QList<SongSection> {{QStringLiteral("Verse 1"), 0,
                                 QStringLiteral("Great is Thy faithfulness, O God my Father")},
            {std::nullopt, 1, chorus}, {std::nullopt, 2, chorus}, {std::nullopt, 3, chorus}}));
    // Each broken file must be logged exactly once under its full path. The ": " at the end of the
    // filter ties the match to the whole file name followed by a reason.
    for (const char* file : {"Not Json", "Bad Utf8", "Mistyped"}) {
        EXPECT_EQ(
            log.lines()
                .filter(QStringLiteral("FreeShow parse failed for ")
                    + m_dir.filePath(QStringLiteral("Sub/%1.show").arg(QLatin1String(file))) + ": ")
                .size(),
            1)
            << file;
    }
    // Counting alone must agree with the found value of a full scan, including the files that
    // later fail to parse.
    EXPECT_EQ(runTask(m_importer.countFilesAtPath(m_dir.path())), 5);
}

// A small show can name one slide thousands of times or nest its JSON without end; each such
// show is refused with its reason and the folder's other shows are still read.
TEST_F(FreeShowImporterTest, RefusesShowsPastTheLimitsAndReadsTheOthers)
{
    // A layout and a slide that would make a valid song. The Deep and Values shows include it so
    // that the limit is the reason they give no song, not a lack of content.
    const QByteArray usable
        = R"("layouts": {"l": {"slides": [{"id": "s"}]}}, "slides": {"s": {"items": [{"lines": [{"text": [{"value": "L"}]}]}]}})";
    struct Case {
        QString file;
        QByteArray bytes;
        QString reason;
    };
    // Each show is built to pass one limit. Many Slides has 6,000 sections but only 24,000
    // characters; Repeated has exactly the allowed 5,000 sections, yet 5,000 times 300 makes
    // 1,500,000 characters. Long Line is one byte over. The list is in file name order because
    // refused is compared with it index by index, so a new case must be inserted at its sorted
    // place.
    const QList<Case> cases {
        {QStringLiteral("Deep.show"),
            "[\"x\", {\"meta\": {\"x\": " + QByteArray(1000, '[') + QByteArray(1000, ']') + "}, "
                + usable + "}]",
            QStringLiteral("show is nested deeper than 64 levels")},
        {QStringLiteral("Long Line.show"),
            freeShowShow(
                QStringLiteral("Long Line"), {{"s", "Verse", {QString(1'000'001, u'x')}}}, {"s"}),
            QStringLiteral("show holds a text of more than 1000000 bytes")},
        {QStringLiteral("Many Slides.show"),
            freeShowShow(QStringLiteral("Many Slides"), {{"s", "Tag", {QStringLiteral("Amen")}}},
                QStringList(6'000, QStringLiteral("s"))),
            QStringLiteral("more than the 5000 sections a song may have")},
        {QStringLiteral("Repeated.show"),
            freeShowShow(QStringLiteral("Repeated"), {{"s", "Chorus", {QString(300, u'x')}}},
                QStringList(5'000, QStringLiteral("s"))),
            QStringLiteral("more than the 1000000 characters of lyrics a song may have")},
        {QStringLiteral("Values.show"),
            "[\"x\", {\"meta\": {\"x\": [" + QByteArray("0,").repeated(600'000) + "0]}, " + usable
                + "}]",
            QStringLiteral("show holds more than 500000 values")},
    };
    // Sorts between Deep and Long Line, so it is read after one refusal and before the others.
    ASSERT_TRUE(write(QStringLiteral("Good.show"),
        freeShowShow(QStringLiteral("Good"), {{"v", "Verse", {QStringLiteral("Amazing grace")}}},
            {"v", "v"})));
    for (const Case& c : cases)
        ASSERT_TRUE(write(c.file, c.bytes)) << c.file.toStdString();

    const ScanResult result = runTask(m_importer.parseFromDirectory(m_dir.path()));
    // The five refused shows still count as found, next to the good one.
    EXPECT_EQ(result.found, 6);
    ASSERT_EQ(result.songs.size(), 1);
    EXPECT_EQ(result.songs.at(0).song.title, QStringLiteral("Good"));
    EXPECT_EQ(result.songs.at(0).sections.size(), 2);
    // An ASSERT, because the loop below indexes refused by the positions of cases and would run
    // past the end of a shorter list.
    ASSERT_EQ(result.refused.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i)
        EXPECT_EQ(
            result.refused.at(i), cases.at(i).file + QStringLiteral(": ") + cases.at(i).reason);
}

// The import's own limit is shared by its songs in the order they are read: a song that does
// not fit is refused and takes nothing, so a smaller one after it is still read.
TEST_F(FreeShowImporterTest, SongsShareTheImportsLimit)
{
    // Only the import-wide limit is lowered; the other limits keep their defaults, so a refusal
    // here can come only from the shared total.
    FreeShowImporter importer(&m_clock, {.maxImportTextChars = 250});
    // A brings the total to 100. B would make it 300, over 250, so it is refused and the total
    // stays at 100. C then makes 200 and fits. If B were charged despite its refusal, C would be
    // lost too.
    for (const auto& [title, length] : {std::pair {"A", 100}, {"B", 200}, {"C", 100}}) {
        ASSERT_TRUE(write(QLatin1String(title) + QStringLiteral(".show"),
            freeShowShow(QLatin1String(title), {{"s", "Verse", {QString(length, u'a')}}}, {"s"})));
    }
    const ScanResult result = runTask(importer.parseFromDirectory(m_dir.path()));
    ASSERT_EQ(result.songs.size(), 2);
    EXPECT_EQ(result.songs.at(0).song.title, QStringLiteral("A"));
    EXPECT_EQ(result.songs.at(1).song.title, QStringLiteral("C"));
    // The reported 100 is exactly A's lyrics, so titles and section labels are not part of the
    // total.
    EXPECT_EQ(result.refused,
        QStringList {QStringLiteral("B.show: the import already holds 100 characters of lyrics; "
                                    "with this song it would pass the 250 an import may have")});
}

TEST_F(FreeShowImporterTest, FollowsTheShowRules)
{
    const char* slides
        = R"("slides": {"s": {"group": "Verse", "items": [{"lines": [{"text": [{"value": "Line"}]}]}]}})";
    // An empty title means that the show must give no song at all, not a song without a title.
    struct Case {
        const char* name;
        std::string json;
        std::optional<QString> title;
    };
    // Puts the given members in front of the shared slides, so members must be a non-empty JSON
    // member list without a trailing comma.
    auto show
        = [&](const std::string& members) { return "[\"id\", {" + members + ", " + slides + "}]"; };
    // Layout "z" stands before "a" on purpose: a reader that sorts its keys would take the empty
    // "a" and find no song. An active layout that exists is final even when empty, and a first
    // layout that is no object is not skipped in favour of the next; only a missing active layout
    // falls back. Slide entries that are no object or have a null id are passed over.
    const QList<Case> cases {
        {"the first layout in document order without an active one",
            show(R"("layouts": {"z": {"slides": [{"id": "s"}]}, "a": {"slides": []}})"),
            QStringLiteral("My Song")},
        {"an active layout that is missing falls back to the first",
            show(
                R"("settings": {"activeLayout": "nope"}, "layouts": {"z": {"slides": [{"id": "s"}]}})"),
            QStringLiteral("My Song")},
        {"the active layout",
            show(
                R"("settings": {"activeLayout": "a"}, "layouts": {"z": {"slides": [{"id": "s"}]}, "a": {"slides": []}})"),
            std::nullopt},
        {"a first layout that is no object",
            show(R"("layouts": {"z": 3, "a": {"slides": [{"id": "s"}]}})"), std::nullopt},
        {"the show's name",
            show(
                R"("name": " Named ", "meta": {"title": "  "}, "layouts": {"z": {"slides": [{"id": "s"}]}})"),
            QStringLiteral("Named")},
        {"category Scripture",
            show(R"("category": "Scripture", "layouts": {"z": {"slides": [{"id": "s"}]}})"),
            std::nullopt},
        {"category Song in capitals",
            show(R"("category": " SONG ", "layouts": {"z": {"slides": [{"id": "s"}]}})"),
            QStringLiteral("My Song")},
        {"members of the wrong kind are absent",
            show(
                R"("meta": [], "settings": 4, "layouts": {"z": {"slides": [{"id": "s"}, 7, {"id": null}]}})"),
            QStringLiteral("My Song")},
        {"an array of one element", R"([{"layouts": {}}])", std::nullopt},
        {"a second element that is no object", R"(["a", []])", std::nullopt}};
    for (const Case& c : cases) {
        const std::optional<ParsedSong> parsed = parseJson(c.json.c_str());
        EXPECT_EQ(parsed.has_value(), c.title.has_value()) << c.name;
        // When only one side has a value, the check above has already reported it, and
        // dereferencing the empty side would be undefined.
        if (parsed && c.title) {
            EXPECT_EQ(parsed->song.title, *c.title) << c.name;
        }
    }
}

// Counterpart to the rule that containers of the wrong kind count as absent: a text member holding
// a number, boolean, array or object makes parseShowBytes throw. The rest of each show in the
// first loop is usable, so the one bad member must be the cause.
TEST_F(FreeShowImporterTest, TextMembersOfAnotherTypeFailTheShow)
{
    const std::string usable
        = R"("slides": {"s": {"items": [{"lines": [{"text": [{"value": "L"}]}]}]}}, "layouts": {"l": {"slides": [{"id": "s"}]}})";
    for (const std::string member :
        {R"("category": 1)", R"("settings": {"activeLayout": 2})", R"("meta": {"title": true})",
            R"("name": [])", R"("meta": {"author": 1})", R"("meta": {"copyright": {}})"}) {
        const std::string json = "[\"x\", {" + member + ", " + usable + "}]";
        EXPECT_ANY_THROW(parseJson(json.c_str())) << member;
    }
    // The same strictness inside slides and layouts: a numeric group, slide id or item type
    // throws, whereas a null id is merely skipped in the test before.
    for (const char* json :
        {R"(["x", {"slides": {"s": {"group": 1, "items": [{"lines": [{"text": [{"value": "L"}]}]}]}}, "layouts": {"l": {"slides": [{"id": "s"}]}}}])",
            R"(["x", {"layouts": {"l": {"slides": [{"id": 1}]}}}])",
            R"(["x", {"slides": {"s": {"items": [{"type": 0, "lines": []}]}}, "layouts": {"l": {"slides": [{"id": "s"}]}}}])"}) {
        EXPECT_ANY_THROW(parseJson(json)) << json;
    }
}

TEST_F(FreeShowImporterTest, ReadsTheCcliNumber)
{
    struct Case {
        const char* meta;
        std::optional<QString> ccli;
    };
    // The upper-case key wins as soon as it is present: a blank "CCLI" gives no number even though
    // "ccli" holds 123. Text keeps its blanks, and 12.0 is written as "12", without a fraction.
    for (const Case& c : {Case {R"({"CCLI": "  ", "ccli": "123"})", std::nullopt},
             Case {R"({"ccli": 456})", QStringLiteral("456")},
             Case {R"({"CCLI": " 789 "})", QStringLiteral(" 789 ")},
             Case {R"({"CCLI": 12.0})", QStringLiteral("12")}, Case {R"({})", std::nullopt}}) {
        // The bare 5 and the numeric value 6 sit beside the real text run and must be skipped
        // without failing the show, which leaves just "L" as the section's text.
        const std::string json = std::string(R"(["x", {"meta": )") + c.meta
            + R"(, "slides": {"s": {"items": [{"type": "text", "lines": [{"text": [{"value": "L"}, 5, {"value": 6}]}]}]}}, "layouts": {"l": {"slides": [{"id": "s"}]}}}])";
        const std::optional<ParsedSong> parsed = parseJson(json.c_str());
        ASSERT_TRUE(parsed) << c.meta;
        EXPECT_EQ(parsed->song.ccliNumber, c.ccli) << c.meta;
        EXPECT_EQ(parsed->song.title, QStringLiteral("My Song")) << c.meta;
        EXPECT_EQ(parsed->sections, unlabelled({QStringLiteral("L")})) << c.meta;
    }
}

TEST_F(FreeShowImporterTest, VerifiesJsonArrays)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool match;
    };
    // The name doubles as the file name, so names must differ. An array whose object is empty
    // still matches, although it could give no song: the check asks for less than a full parse.
    for (const Case& c : {Case {"array", QByteArray("[\"id\", {}]"), true},
             Case {"object", QByteArray("{}"), false}, Case {"empty", QByteArray(), false}}) {
        const QString path = m_dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".show"));
        ASSERT_TRUE(writeFixtureFile(path, c.bytes));
        EXPECT_EQ(runTask(m_importer.verifyMatch(path)), c.match) << c.name;
    }
    // A file that isn't there is a plain "no match" and not an exception.
    EXPECT_FALSE(runTask(m_importer.verifyMatch(m_dir.filePath(QStringLiteral("missing.show")))));
}

} // namespace
