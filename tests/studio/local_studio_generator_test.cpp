/*
 * Feeds transcript chunks made from plain strings to LocalStudioGenerator and checks the items it
 * returns for the quotes, application, devotional, summary and bible_study panels. chunksOf()
 * supplies predictable ids and times, sermon() is the long unpunctuated input several tests share,
 * and fakeVerse is the verse lookup handed to the constructor where verse text matters. kindsOf()
 * and groupKeysOf() reduce a result to the parts an outline is read by. Exact texts are compared
 * too, so changing a template or the way sentences are scored can break tests here.
 */
#include "service/studio/local_studio_generator.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using service::GeneratedItem;
using service::LocalStudioGenerator;

namespace {

// Chunk i gets the id "s:i" and starts at i * 5 seconds, lasting 4.5: the third text is "s:2",
// from 10.0 to 14.5. Blank texts keep their place in the numbering, and start times strictly rise,
// so tests can use them to check transcript order.
QList<service::TranscriptChunk> chunksOf(const QStringList& texts)
{
    QList<service::TranscriptChunk> chunks;
    for (int i = 0; i < texts.size(); ++i)
        chunks.append({QStringLiteral("s:%1").arg(i), texts[i], i * 5.0, i * 5.0 + 4.5});
    return chunks;
}

// A sermon as speech finals arrive: no punctuation, one thought per chunk.
QList<service::TranscriptChunk> sermon()
{
    // Sixteen chunks of one sentence each, a count the day limits below depend on. "grace" occurs
    // in thirteen of them, which makes it the clear theme. One reference is spoken in words and
    // one is written with digits.
    return chunksOf({
        "good morning church it is good to see everyone here",
        "today we are looking at grace and how grace changes everything",
        "turn with me to john three sixteen",
        "for god so loved the world that grace came to us in his son",
        "grace is not earned grace is a gift freely given",
        "you cannot work hard enough to earn grace",
        "paul writes in Ephesians 2:8 that by grace we are saved through faith",
        "faith receives grace like an open hand receives a gift",
        "pray this week for someone who needs to hear about grace",
        "remember that grace meets you where you are",
        "the early church lived by grace and shared everything",
        "when we forgive others we show them the grace we were shown",
        "forgive as you have been forgiven and let grace shape your words",
        "grace gives us a new identity as children of god",
        "our identity is not in what we do but in what he has done",
        "so go out this week and live as people of grace",
    });
}

// Knows two verses and returns nullopt for the rest. Book names must match exactly, so a lookup
// succeeds only if the generator has already turned a heard "john" into "John".
std::optional<QString> fakeVerse(const QString& book, int chapter, int verse)
{
    if (book == u"John" && chapter == 3 && verse == 16)
        return QStringLiteral("For God so loved the world, that he gave his only begotten Son.");
    if (book == u"Ephesians" && chapter == 2 && verse == 8)
        return QStringLiteral("For by grace are ye saved through faith.");
    return std::nullopt;
}

// Keeps order and duplicates, so a test can count how often a kind occurs.
QStringList kindsOf(const QList<GeneratedItem>& items)
{
    QStringList kinds;
    for (const GeneratedItem& item : items)
        kinds.append(item.kind);
    return kinds;
}

// Builds keys such as "point:1" or "day:2". Being a set, it holds each group once however many
// items share it, so its size is the number of groups. Items without a group are left out.
QSet<QString> groupKeysOf(const QList<GeneratedItem>& items)
{
    QSet<QString> keys;
    for (const GeneratedItem& item : items) {
        // A missing index becomes -1, so it shows up as "point:-1" instead of passing for group 0.
        if (item.groupKind)
            keys.insert(*item.groupKind + ':' + QString::number(item.groupIndex.value_or(-1)));
    }
    return keys;
}

} // namespace

TEST(LocalStudioGenerator, QuotesAreTheBestSentencesInTranscriptOrder)
{
    const QList<GeneratedItem> quotes = LocalStudioGenerator().generate("quotes", sermon());
    ASSERT_FALSE(quotes.isEmpty());
    ASSERT_LE(quotes.size(), 8);
    // The greeting is the earliest chunk, so in transcript order it could only be the first quote;
    // that is why looking at front() is enough to rule it out.
    for (qsizetype i = 0; i < quotes.size(); ++i) {
        EXPECT_EQ(quotes[i].kind, "quote");
        ASSERT_TRUE(quotes[i].chunkId.has_value());
        // Capitalised and closed, though the speech had neither.
        EXPECT_TRUE(quotes[i].text.front().isUpper()) << quotes[i].text.toStdString();
        EXPECT_TRUE(quotes[i].text.endsWith('.'));
        // Strictly less, not equal: sermon() has one sentence per chunk, so two quotes with the
        // same start would be the same sentence twice.
        if (i > 0)
            EXPECT_LT(quotes[i - 1].startTime.value(), quotes[i].startTime.value());
    }
    // The greeting carries no weight; the sentence most about grace does.
    EXPECT_NE(quotes.front().text, "Good morning church it is good to see everyone here.");
    EXPECT_TRUE(std::any_of(quotes.begin(), quotes.end(), [](const GeneratedItem& q) {
        return q.text == "Grace is not earned grace is a gift freely given.";
    }));
}

TEST(LocalStudioGenerator, ApplicationPointsSpeakToTheListener)
{
    const QList<GeneratedItem> points = LocalStudioGenerator().generate("application", sermon());
    ASSERT_FALSE(points.isEmpty());
    for (const GeneratedItem& point : points) {
        EXPECT_EQ(point.kind, "application");
        // Lower-cased because the generator capitalises the first word: "Pray this week" has to
        // match "pray".
        const QString text = point.text.toLower();
        // These openings mirror the sentences in sermon() that address the listener, such as
        // "remember that grace" and "so go out". An instruction with a new opening word, added
        // there without "you", would need its opening listed here if the generator picks it.
        EXPECT_TRUE(text.contains("you") || text.startsWith("pray") || text.startsWith("remember")
            || text.startsWith("forgive") || text.startsWith("so go"))
            << point.text.toStdString();
    }
}

TEST(LocalStudioGenerator, WrittenAndSpokenReferencesBecomeVersesWithText)
{
    const LocalStudioGenerator generator(&fakeVerse);
    const QList<GeneratedItem> summary = generator.generate("summary", sermon());
    // Stops the test before the fixed positions 0 to 2 are read from a list that is too short.
    ASSERT_GE(summary.size(), 4);
    EXPECT_EQ(summary[0].kind, "title");
    EXPECT_TRUE(summary[0].text.contains("Grace"));
    EXPECT_EQ(summary[1].kind, "key_scripture");
    EXPECT_EQ(summary[1].ref, "John 3:16"); // said aloud: "john three sixteen"
    // The lookup returns an optional, and an empty one never equals a text, so this also proves
    // that the verse was found.
    EXPECT_EQ(summary[1].text, fakeVerse("John", 3, 16));
    EXPECT_EQ(summary[2].kind, "summary");

    const QList<GeneratedItem> study = generator.generate("bible_study", sermon());
    QStringList refs;
    for (const GeneratedItem& item : study) {
        if (item.kind == "verse") {
            refs.append(item.ref.value_or(QString()));
            // Both references in sermon() are known to fakeVerse, so no verse item has a reason to
            // be without text.
            EXPECT_FALSE(item.text.isEmpty()) << item.ref->toStdString();
        }
    }
    EXPECT_TRUE(refs.contains("John 3:16"));
    EXPECT_TRUE(refs.contains("Ephesians 2:8")); // written
}

TEST(LocalStudioGenerator, OutlinesCarryTheKindsAndGroupsTheyAreReadBy)
{
    const LocalStudioGenerator generator(&fakeVerse);
    const QList<GeneratedItem> summary = generator.generate("summary", sermon());
    const QStringList summaryKinds = kindsOf(summary);
    // Only presence is checked; order and number are left open.
    for (const char* kind : {"title", "key_scripture", "summary", "main_point", "sub_point"})
        EXPECT_TRUE(summaryKinds.contains(kind)) << kind;
    // Points are numbered from 1, while the head and tail groups of a study use index 0.
    EXPECT_TRUE(groupKeysOf(summary).contains("point:1"));

    const QList<GeneratedItem> study = generator.generate("bible_study", sermon());
    const QStringList studyKinds = kindsOf(study);
    for (const char* kind : {"title", "aim", "prayer_point", "main_point", "sub_point",
             "discussion_question", "closing_prayer", "salvation_call", "verse"}) {
        EXPECT_TRUE(studyKinds.contains(kind)) << kind;
    }
    const QSet<QString> studyGroups = groupKeysOf(study);
    EXPECT_TRUE(studyGroups.contains("head:0"));
    EXPECT_TRUE(studyGroups.contains("tail:0"));
    EXPECT_TRUE(studyGroups.contains("point:1"));

    const QList<GeneratedItem> devotional = generator.generate("devotional", sermon(), 2);
    // Compares the whole set, so a devotional may have no groups other than its days.
    EXPECT_EQ(groupKeysOf(devotional), (QSet<QString> {"day:1", "day:2"}));
    const QStringList devoKinds = kindsOf(devotional);
    for (const char* kind : {"title", "key_verse", "passage", "reflection", "reflection_question",
             "application", "prayer"}) {
        // Two days were asked for, so each kind has to occur twice over the whole list.
        EXPECT_EQ(devoKinds.count(kind), 2) << kind;
    }
}

TEST(LocalStudioGenerator, DaysAreCappedByWhatTheTranscriptSupports)
{
    const LocalStudioGenerator generator;
    // Sixteen sentences make four days of about four sentences each.
    EXPECT_EQ(groupKeysOf(generator.generate("devotional", sermon(), 7)).size(), 4);
    // Three is below the limit of four, so the request is met exactly.
    EXPECT_EQ(groupKeysOf(generator.generate("devotional", sermon(), 3)).size(), 3);
    // One sentence is far less than a day's usual four, yet it must still give one day and not
    // round down to none.
    EXPECT_EQ(
        groupKeysOf(generator.generate("devotional", chunksOf({"grace is a gift"}), 7)).size(), 1);
}

TEST(LocalStudioGenerator, ThinTranscriptsGiveFewerItemsNeverAFailure)
{
    const LocalStudioGenerator generator(&fakeVerse);
    // In order: no chunks, only blank ones, a single word, and one sentence between blanks.
    const QList<QList<service::TranscriptChunk>> thin {
        {},
        chunksOf({"", "   ", ""}),
        chunksOf({"grace"}),
        chunksOf({"", "grace and peace to you all", ""}),
    };
    // Asks for seven days, more than these inputs can fill, so the day limit is exercised on
    // nearly empty text as well.
    for (const auto& chunks : thin) {
        for (const char* panel : {"quotes", "application", "devotional", "summary", "bible_study"})
            EXPECT_NO_THROW(generator.generate(panel, chunks, 7)) << panel;
    }
    EXPECT_TRUE(generator.generate("quotes", {}).isEmpty());
    // Blank chunks count as no transcript: the result is empty, with no day made of bare
    // templates.
    EXPECT_TRUE(generator.generate("devotional", chunksOf({"", " "})).isEmpty());
    const auto one = generator.generate("quotes", chunksOf({"", "grace and peace to you all", ""}));
    ASSERT_EQ(one.size(), 1);
    // The sentence sits in the second chunk, so "s:1" shows that blank chunks are skipped without
    // shifting the ids that point back to the transcript.
    EXPECT_EQ(one[0].chunkId, "s:1");
    // No references: a study without verses, still complete.
    const QStringList kinds
        = kindsOf(generator.generate("bible_study", chunksOf({"grace abounds"})));
    EXPECT_FALSE(kinds.contains("verse"));
    EXPECT_TRUE(kinds.contains("main_point"));
    // An unknown panel name gives an empty list, not an exception, even with a full transcript.
    EXPECT_TRUE(generator.generate("sermon_notes", sermon()).isEmpty());
}

TEST(LocalStudioGenerator, PunctuationSplitsAChunkIntoSentences)
{
    // One chunk holds three sentences with three different end marks. The expected texts keep
    // their own mark, so a full stop is added only where speech had no punctuation.
    const auto quotes = LocalStudioGenerator().generate("quotes",
        chunksOf({"Grace is a gift from God. Faith receives the gift of grace! Why grace?"}));
    ASSERT_EQ(quotes.size(), 2); // the two-word question is too short to quote
    EXPECT_EQ(quotes[0].text, "Grace is a gift from God.");
    EXPECT_EQ(quotes[1].text, "Faith receives the gift of grace!");
}

TEST(LocalStudioGenerator, IdenticalInputIdenticalOutput)
{
    const LocalStudioGenerator generator(&fakeVerse);
    // Both calls use the same generator, so nothing kept from the first may influence the second.
    for (const char* panel : {"quotes", "application", "devotional", "summary", "bible_study"})
        EXPECT_EQ(generator.generate(panel, sermon()), generator.generate(panel, sermon()))
            << panel;
}

// Speech arrives in lower case; the names of God keep their capitals wherever a heard word
// reaches the text: sentences, titles and every template that names a heard word.
TEST(LocalStudioGenerator, TheNamesOfGodAreWrittenWithCapitals)
{
    const auto chunks = chunksOf({
        "god is faithful and god keeps every promise he makes",
        "the lord is my shepherd and the lord leads me",
        "god sent jesus christ so that we could know god",
        "the holy spirit helps us when we pray to god",
        "trust god this week and let the lord lead your steps",
        "god never leaves us and god never fails us",
        "we can rest because god is good and the lord is near",
        "pray that god would open our eyes to his faithful love",
    });
    // Case-sensitive and limited to whole words: "god" is caught, while "God" and a longer word
    // such as "godly" are not.
    static const QRegularExpression lowerName(
        QStringLiteral("\\b(god|lord|jesus|christ|holy spirit)\\b"));
    const LocalStudioGenerator generator;
    QStringList texts;
    for (const char* panel : {"quotes", "application", "devotional", "summary", "bible_study"}) {
        for (const GeneratedItem& item : generator.generate(panel, chunks, 2)) {
            EXPECT_FALSE(lowerName.match(item.text).hasMatch())
                << panel << " " << item.kind.toStdString() << ": " << item.text.toStdString();
            // Collects texts from all five panels, so the checks below do not depend on which
            // panel a sentence appears in.
            texts.append(item.text);
        }
    }
    // The first three texts are templates filled with the theme "God"; the last two are heard
    // sentences. Both routes have to restore the capitals.
    EXPECT_TRUE(texts.contains("To see what the message teaches about God."));
    EXPECT_TRUE(texts.contains("Pray for open hearts as we study God together."));
    EXPECT_TRUE(texts.contains("Lord, teach me about God and help me to live it out today. Amen."));
    EXPECT_TRUE(texts.contains("God sent Jesus Christ so that we could know God."));
    EXPECT_TRUE(texts.contains("The Holy Spirit helps us when we pray to God."));
}

// Templates read as English when a theme is a title of God; themes are what the sermon is about,
// not how the preacher runs it ("turn with me"); the books named in a heard sentence are written
// with their capitals, but an everyday word that only looks like a book stays as it is.
TEST(LocalStudioGenerator, TemplatesAndQuotedSentencesReadAsWrittenEnglish)
{
    // Eight sentences: every one of them is quoted.
    const auto chunks = chunksOf({
        "turn with me to acts two and see how god moved in power",
        "the lord is faithful and the lord keeps every promise",
        "turn with me now to psalm twenty three the lord is my shepherd",
        "in the book of numbers god counted his people one by one",
        "we give thanks for all his acts of mercy and for the job he gave us",
        "turn with me to second kings five where god healed naaman",
        "trust the lord with your whole heart this week",
        "god is faithful to every promise in romans eight and in job thirty eight",
    });
    const LocalStudioGenerator generator;
    const QList<GeneratedItem> study = generator.generate("bible_study", chunks);
    QStringList texts;
    for (const GeneratedItem& item : study)
        texts.append(item.text);
    ASSERT_FALSE(texts.isEmpty());
    // The first item is the title. "turn with me" opens three of the eight sentences, so counting
    // words alone could make "Turn" the theme.
    EXPECT_FALSE(texts[0].contains("Turn")) << texts[0].toStdString();
    // The theme "Lord" needs an article inside a sentence, whereas "God" in the test above takes
    // none.
    EXPECT_TRUE(texts.contains("To put what we learn about the Lord into practice this week."))
        << texts.join('\n').toStdString();
    EXPECT_TRUE(texts.contains("How could the Lord shape the way you live this week?"))
        << texts.join('\n').toStdString();
    // Finds "Lord" without "the" or "The" before it, except at the very start of the text. "about
    // Lord" matches; "about the Lord" and a prayer opening with "Lord, teach me" do not.
    static const QRegularExpression bareTitle(QStringLiteral("(?<![Tt]he )(?<!^)\\bLord\\b"));
    for (const char* panel : {"devotional", "summary", "bible_study"}) {
        for (const GeneratedItem& item : generator.generate(panel, chunks, 1)) {
            // Titles are headings, so they are checked for the stray "Turn" but are exempt from
            // the article rule.
            if (item.kind == u"title") {
                EXPECT_FALSE(item.text.contains("Turn"))
                    << panel << ": " << item.text.toStdString();
            } else if (!item.chunkId) {
                // Reached only by items without a chunkId. Items that point to a chunk are passed
                // over, since their wording may come from the speaker.
                EXPECT_FALSE(bareTitle.match(item.text).hasMatch())
                    << panel << " " << item.kind.toStdString() << ": " << item.text.toStdString();
            }
        }
    }

    QStringList quoted;
    for (const GeneratedItem& item : generator.generate("quotes", chunks))
        quoted.append(item.text);
    // Shows where a book name gets its capital: "Acts two" but "acts of mercy", "Job thirty eight"
    // but "the job he gave us". "Numbers" has no chapter after it, only "the book of" before it.
    // "second" and "naaman" stay in lower case, being neither books nor names of God.
    EXPECT_EQ(quoted,
        (QStringList {"Turn with me to Acts two and see how God moved in power.",
            "The Lord is faithful and the Lord keeps every promise.",
            "Turn with me now to Psalm twenty three the Lord is my shepherd.",
            "In the book of Numbers God counted his people one by one.",
            "We give thanks for all his acts of mercy and for the job he gave us.",
            "Turn with me to second Kings five where God healed naaman.",
            "Trust the Lord with your whole heart this week.",
            "God is faithful to every promise in Romans eight and in Job thirty eight."}));
    // Repeats the first call after other panels have run on the same generator; the result must
    // not have changed.
    EXPECT_EQ(generator.generate("bible_study", chunks), study);
}
