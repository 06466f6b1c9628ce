/*
 * Pins the JSON form of the follow events in both directions. The writing tests compare serialised
 * text, so member order, nulls and left-out members all count. The reading tests turn JSON text
 * into objects, pass them to the FollowEvents readers, and check which input gives a value, which
 * falls back to a default and which throws. The small helpers at the top convert between text and
 * JSON and supply one shared Strong's sample.
 */
#include "core/services/api_exception.h"
#include "features/display_settings/models/display_settings.h"
#include "features/follow/models/follow_events.h"
#include "features/follow/models/live_broadcast_payload.h"
#include "features/follow/services/followed_sections.h"
#include "features/presenter/models/presenter_layout_state.h"
#include "features/studio/models/studio_state.h"

#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
// Malformed text is recorded as a failure and an empty object is returned, so the test goes on.
QJsonObject parse(const char* text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// Decodes as UTF-8, so samples with letters such as ē are compared as characters.
QString written(const OrderedJson& json)
{
    return QString::fromUtf8(json.toJson());
}

// The entry and the tag carry the same id, G26. Each call builds a fresh value, so the writing
// test can use one for its input and another for its expected text.
StagedStrongs agape()
{
    StrongsEntry entry;
    entry.id = "G26";
    entry.lemma = "ἀγάπη";
    entry.definition = "love";
    return {.entry = entry,
        .tag = {.strongsId = "G26", .verseRef = "John 3:16", .englishWord = "love"}};
}

} // namespace

TEST(FollowEventsWriting, LiveStateMembersGoOutInTheirOrderAndARangeAsItsFirstVerse)
{
    RemoteLiveState live;
    // The range 3 to 5 goes out as verse 3 with no end member, while the text keeps all three
    // verse lines.
    live.verse = VerseRef {.book = "John",
        .chapter = 3,
        .verse = 3,
        .verseEnd = 5,
        .text = "3 Jesus answered\n4 Nicodemus saith\n5 Jesus answered",
        .version = std::nullopt};
    live.wordPage = 1;
    live.strongs = agape();
    live.strongsPage = 2;
    live.liveBg = LiveBg::clear;
    live.libraryImage = "https://img/a.jpg";
    // The song and the note are not part of the live state; they are passed beside it and written
    // as its last members.
    const LiveSong song {.text = "Amazing grace", .title = "Grace", .alignment = "lowerThirds"};
    NoteDisplay note;
    note.plainText = "Point one";
    note.verticalAlign = NoteVerticalAlign::top;
    note.horizontalAlign = NoteHorizontalAlign::center;

    const QString text = written(FollowEvents::liveStateToJson(live, song, note));
    // The entry's text comes from its own writer, so this test pins where the entry stands and not
    // which members it has.
    const QString strongsEntry = written(agape().entry.toJson());
    // In the raw strings \n is a backslash and a letter, which is the escaped form JSON uses for a
    // line break. The unset version and word are written as null, and the note's empty delta as an
    // empty list.
    EXPECT_EQ(text,
        R"({"verse":{"book":"John","chapter":3,"verse":3,"text":"3 Jesus answered\n4 Nicodemus saith\n5 Jesus answered","version":null},)"
        R"("word":null,"wordPage":1,"strongs":{"entry":)"
            + strongsEntry
            + R"(,"tag":{"strongsId":"G26","verseRef":"John 3:16","englishWord":"love"}},)"
              R"("strongsPage":2,"liveBg":"clear","liveLibraryImage":"https://img/a.jpg",)"
              R"("song":{"text":"Amazing grace","title":"Grace","alignment":"lowerThirds"},)"
              R"("note":{"plainText":"Point one","delta":[],"verticalAlign":"top","horizontalAlign":"center"}})");

    // Nothing live: the optional members are left out, the pages are always there.
    EXPECT_EQ(written(FollowEvents::liveStateToJson({}, std::nullopt, std::nullopt)),
        R"({"verse":null,"word":null,"wordPage":0,"strongs":null,"strongsPage":0,"liveBg":"live"})");
}

TEST(FollowEventsWriting, PreferencesTimerAndPayloadRecordsKeepTheirOrder)
{
    // The layouts come from their features' modules, the panels before the studio.
    std::vector<QString> followed;
    for (const FollowedPreference* member : followedPreferences())
        followed.push_back(member->member);
    EXPECT_EQ(followed, (std::vector<QString> {"panels", "studio"}));
    const QString prefs = written(FollowEvents::userPrefsToJson(ThemeMode::light, 1.2,
        {{"panels", PresenterLayoutState {}.toJson()}, {"studio", StudioLayoutState {}.toJson()}},
        DisplaySettings {}));
    // The start is compared literally, and the later members by position. A missing member gives
    // -1 from indexOf, so its comparison fails as well.
    EXPECT_TRUE(prefs.startsWith(R"({"theme":"light","fontScale":1.2,"panels":{"colFlex":)"))
        << prefs.toStdString();
    const qsizetype studio = prefs.indexOf(R"("studio":)");
    const qsizetype verses = prefs.indexOf(R"("verses":)");
    EXPECT_GT(studio, prefs.indexOf(R"("panels":)"));
    EXPECT_GT(verses, studio);

    EXPECT_EQ(written(FollowEvents::sessionTimerToJson(std::nullopt)), R"({"startedAt":null})");
    // A local time is written with milliseconds and without a zone offset, so the expected text is
    // the same in whatever zone the test runs.
    const QDateTime start(QDate(2026, 12, 13), QTime(10, 5, 7, 250), Qt::LocalTime);
    EXPECT_EQ(written(FollowEvents::sessionTimerToJson(start)),
        R"({"startedAt":"2026-12-13T10:05:07.250"})");

    EXPECT_EQ(written(LiveStrongs {.id = "H1", .lemma = "ab", .definition = "father"}.toJson()),
        R"({"id":"H1","lemma":"ab","definition":"father"})");
    // The optional fields are set in a different order from the one expected, which shows that the
    // writer decides the order. The record before this one leaves the same fields unset, and they
    // are absent from its text.
    LiveStrongs full {.id = "G26", .lemma = "l", .definition = "d"};
    full.englishWord = "love";
    full.usageTotalCount = 116;
    full.transliteration = "agapē";
    EXPECT_EQ(written(full.toJson()),
        R"({"id":"G26","lemma":"l","definition":"d","transliteration":"agapē","usageTotalCount":116,"englishWord":"love"})");
    // An unset version is written as null here, unlike the optional members of the Strong's
    // record, which are dropped.
    EXPECT_EQ(written(LiveVerse {.book = "Ruth", .chapter = 1, .verse = 16, .text = "t"}.toJson()),
        R"({"book":"Ruth","chapter":1,"verse":16,"text":"t","version":null})");
    EXPECT_EQ(written(DisplayConfig {}.toJson()),
        R"({"mode":"live","background":{"type":"color","value":"#000000","opacity":1.0}})");
    // Empty lists are still written: the meaning below sets no examples, synonyms or antonyms of
    // its own, and all three appear as [].
    LiveWord word {.word = "grace", .phonetic = std::nullopt, .meanings = {}, .source = "wn"};
    word.meanings.append({.partOfSpeech = "noun",
        .definitions = {{.definition = "favour", .examples = {"by grace"}}}});
    EXPECT_EQ(written(word.toJson()),
        R"({"word":"grace","phonetic":null,"meanings":[{"partOfSpeech":"noun","definitions":[{"definition":"favour","examples":["by grace"]}],"examples":[],"synonyms":[],"antonyms":[]}],"source":"wn"})");
    // Converting to a word entry and back must lose nothing that this word holds.
    EXPECT_EQ(LiveWord::of(word.toWordEntry()), word);
}

// The rule has three parts: a missing or null member gives its default, a member of the wrong JSON
// kind throws, and a wrong entry inside a word's lists is skipped without losing the rest.
TEST(FollowEventsReading, LiveStateMembersFollowTheStrictRule)
{
    struct Case {
        const char* name;
        const char* data;
        bool fails;
        // Failing cases leave this empty, and the loop never calls it for them. A case that is
        // expected to succeed must supply one, since calling an empty std::function throws.
        std::function<void(const RemoteLiveState&)> check = {};
    };
    const Case cases[] = {
        {"empty object gives the defaults", "{}", false,
            [](const RemoteLiveState& s) {
                EXPECT_FALSE(s.verse || s.word || s.strongs || s.libraryImage);
                EXPECT_EQ(s.wordPage, 0);
                EXPECT_EQ(s.liveBg, LiveBg::live);
            }},
        {"nulls read as absent",
            R"({"verse":null,"word":null,"wordPage":null,"strongs":null,"liveBg":null,"liveLibraryImage":null})",
            false, [](const RemoteLiveState& s) { EXPECT_FALSE(s.verse || s.word || s.strongs); }},
        {"verse members missing read as empty and zero", R"({"verse":{}})", false,
            [](const RemoteLiveState& s) {
                // ASSERT returns from this lambda alone, which is enough to keep the lines below
                // from dereferencing an absent verse.
                ASSERT_TRUE(s.verse);
                EXPECT_EQ(s.verse->book, "");
                EXPECT_EQ(s.verse->chapter, 0);
                EXPECT_FALSE(s.verse->version);
            }},
        {"verse read whole",
            R"({"verse":{"book":"John","chapter":3,"verse":16,"text":"For God","version":"KJV"}})",
            false,
            [](const RemoteLiveState& s) {
                // The comparison includes verseEnd, so a verse read from the wire must come back
                // as a single verse without an end.
                EXPECT_EQ(*s.verse,
                    (VerseRef {.book = "John",
                        .chapter = 3,
                        .verse = 16,
                        .verseEnd = {},
                        .text = "For God",
                        .version = "KJV"}));
            }},
        {"a page is truncated", R"({"wordPage":2.9,"strongsPage":1})", false,
            [](const RemoteLiveState& s) {
                // Rounding would give 3 here; the fraction is cut off instead.
                EXPECT_EQ(s.wordPage, 2);
                EXPECT_EQ(s.strongsPage, 1);
            }},
        {"an unknown background name reads as live", R"({"liveBg":"purple"})", false,
            [](const RemoteLiveState& s) { EXPECT_EQ(s.liveBg, LiveBg::live); }},
        {"a named background", R"({"liveBg":"black","liveLibraryImage":"u"})", false,
            [](const RemoteLiveState& s) {
                EXPECT_EQ(s.liveBg, LiveBg::black);
                EXPECT_EQ(s.libraryImage, "u");
            }},
        {"word list entries of the wrong kind are skipped",
            R"({"word":{"word":"grace","meanings":[5,{"partOfSpeech":"noun","definitions":["x",{"definition":"favour","examples":[1,"by grace"]}],"synonyms":[true,"mercy"]}]}})",
            false,
            [](const RemoteLiveState& s) {
                // The 5 among the meanings, the "x" among the definitions, the 1 among the
                // examples and the true among the synonyms are dropped. One of each remains, and
                // the missing source reads as empty text.
                ASSERT_TRUE(s.word);
                ASSERT_EQ(s.word->meanings.size(), 1);
                ASSERT_EQ(s.word->meanings[0].definitions.size(), 1);
                EXPECT_EQ(s.word->meanings[0].definitions[0].examples, QStringList {"by grace"});
                EXPECT_EQ(s.word->meanings[0].synonyms, QStringList {"mercy"});
                EXPECT_EQ(s.word->source, "");
            }},
        {"a Strong's entry needs both objects", R"({"strongs":{"entry":{"id":"G26"}}})", false,
            [](const RemoteLiveState& s) { EXPECT_FALSE(s.strongs); }},
        {"a Strong's entry with its tag",
            R"({"strongs":{"entry":{"id":"G26","lemma":"l","definition":"d"},"tag":{"strongsId":"G26","englishWord":"love"}}})",
            false,
            [](const RemoteLiveState& s) {
                // A missing verseRef leaves the field unset, while the next case shows that a
                // missing strongsId throws.
                ASSERT_TRUE(s.strongs);
                EXPECT_EQ(s.strongs->tag.englishWord, "love");
                EXPECT_FALSE(s.strongs->tag.verseRef);
            }},
        {"a tag without strongsId discards the event",
            R"({"strongs":{"entry":{"id":"G26"},"tag":{"englishWord":"love"}}})", true},
        {"a verse that is text", R"({"verse":"John 3:16"})", true},
        {"a book that is a number", R"({"verse":{"book":43}})", true},
        {"a page that is text", R"({"wordPage":"2"})", true},
        {"a background that is a number", R"({"liveBg":1})", true},
        {"a word that is a list", R"({"word":[]})", true},
        {"a library image that is a number", R"({"liveLibraryImage":3})", true},
    };
    for (const Case& c : cases) {
        // Adds the case name to a failure message, as the checks would otherwise point to the same
        // lines for each case.
        SCOPED_TRACE(c.name);
        const QJsonObject data = parse(c.data);
        if (c.fails) {
            // The exception type matters: a different exception fails the case too.
            EXPECT_THROW(FollowEvents::readLiveVerses(data), JsonFormatException);
        } else {
            const RemoteLiveState state = FollowEvents::readLiveVerses(data);
            c.check(state);
        }
    }
}

// These readers differ in how strict they are. Song, note, timer and font scale throw on a value
// of the wrong kind, while transcript line, detection and theme just give nothing.
TEST(FollowEventsReading, SongNoteTimerLineAndDetection)
{
    EXPECT_FALSE(FollowEvents::readLiveSong(parse("{}")));
    EXPECT_FALSE(FollowEvents::readLiveSong(parse(R"({"song":null})")));
    // An empty object still counts as a live song, unlike a null or missing one. Its alignment
    // falls back to middle and its title stays unset.
    EXPECT_EQ(FollowEvents::readLiveSong(parse(R"({"song":{}})")),
        (LiveSong {.text = "", .title = std::nullopt, .alignment = "middle"}));
    // A song's alignment is kept as plain text, so an unknown name passes through unchanged. The
    // note below maps its alignment to an enum and falls back to a default instead.
    EXPECT_EQ(FollowEvents::readLiveSong(parse(R"({"song":{"text":"a","alignment":"sideways"}})"))
                  ->alignment,
        "sideways");
    EXPECT_THROW(FollowEvents::readLiveSong(parse(R"({"song":{"text":5}})")), JsonFormatException);
    EXPECT_THROW(FollowEvents::readLiveSong(parse(R"({"song":"x"})")), JsonFormatException);

    EXPECT_FALSE(FollowEvents::readLiveNote(parse("{}")));
    const auto note = FollowEvents::readLiveNote(parse(R"({"note":{"verticalAlign":"nowhere"}})"));
    // Stops the test before the dereferences below if no note was read.
    ASSERT_TRUE(note);
    EXPECT_EQ(note->plainText, "");
    EXPECT_EQ(note->verticalAlign, NoteVerticalAlign::middle);
    EXPECT_EQ(note->horizontalAlign, NoteHorizontalAlign::left);
    EXPECT_THROW(
        FollowEvents::readLiveNote(parse(R"({"note":{"plainText":5}})")), JsonFormatException);

    // Null, empty text and text that is no date all mean that no timer runs; a number throws.
    EXPECT_FALSE(FollowEvents::readSessionTimer(parse(R"({"startedAt":null})")));
    EXPECT_FALSE(FollowEvents::readSessionTimer(parse(R"({"startedAt":""})")));
    EXPECT_FALSE(FollowEvents::readSessionTimer(parse(R"({"startedAt":"soon"})")));
    // Text without an offset is read as local time, so this is the reverse of what the writing
    // test expects for the same moment.
    EXPECT_EQ(FollowEvents::readSessionTimer(parse(R"({"startedAt":"2026-12-13T10:05:07.250"})")),
        QDateTime(QDate(2026, 12, 13), QTime(10, 5, 7, 250), Qt::LocalTime));
    EXPECT_THROW(FollowEvents::readSessionTimer(parse(R"({"startedAt":5})")), JsonFormatException);

    // An empty line counts as no line, and a number gives nothing instead of throwing.
    EXPECT_EQ(FollowEvents::readTranscriptLine(parse(R"({"line":"amen"})")), "amen");
    EXPECT_FALSE(FollowEvents::readTranscriptLine(parse(R"({"line":""})")));
    EXPECT_FALSE(FollowEvents::readTranscriptLine(parse(R"({"line":7})")));
    // An object is enough for a detection, even with just a book in it; plain text is not.
    EXPECT_TRUE(FollowEvents::readDetection(parse(R"({"detection":{"book":"John"}})")));
    EXPECT_FALSE(FollowEvents::readDetection(parse(R"({"detection":"John"})")));

    // Text other than a known theme, such as "system", reads as dark, while a value that is not
    // text gives no theme at all.
    EXPECT_EQ(FollowEvents::readTheme(QJsonValue("light")), ThemeMode::light);
    EXPECT_EQ(FollowEvents::readTheme(QJsonValue("system")), ThemeMode::dark);
    EXPECT_FALSE(FollowEvents::readTheme(QJsonValue(1)));
    // Exact comparison works because the number passes through without arithmetic. An absent scale
    // gives nothing, but text throws, unlike the wrong kind for a theme.
    EXPECT_EQ(FollowEvents::readFontScale(QJsonValue(1.1)), 1.1);
    EXPECT_FALSE(FollowEvents::readFontScale(QJsonValue(QJsonValue::Undefined)));
    EXPECT_THROW(FollowEvents::readFontScale(QJsonValue("big")), JsonFormatException);
}
