#include "features/transcription/models/detection_record.h"
#include "features/transcription/models/heard_words.h"
#include "scripture/heard_reference.h"
#include "support/fake_clock.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

QStringList wordsOf(const char* text)
{
    return QString::fromUtf8(text).split(' ', Qt::SkipEmptyParts);
}

} // namespace

// The words a reference was read from: the book's name through its last number, the words
// joining them included, the lead-in and what follows left out.
TEST(HeardReference, TheSpanIsTheWordsTheReferenceWasReadFrom)
{
    const struct {
        const char* words;
        qsizetype first;
        qsizetype last;
    } cases[] = {
        {"turn with me to john chapter three verse sixteen amen", 4, 8},
        {"and first corinthians thirteen four through seven please", 1, 6},
        {"john three sixteen", 0, 2},
        // The word that cut the verse off counts: it is why the reference has none.
        {"john 316 for god so loved", 0, 2},
        {"romans eight verse twenty eight", 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        SpokenReferenceDetector detector;
        const SpokenReferenceDetector before = detector;
        const QStringList words = wordsOf(c.words);
        const auto found = detector.detect(words);
        ASSERT_TRUE(found);
        EXPECT_EQ(heard_reference::spanOf(words, *found, before),
            (heard_reference::WordSpan {c.first, c.last}));
    }
}

TEST(HeardReference, ARememberedBookSpansOnlyTheWordsOfTheNumbers)
{
    FakeClock clock;
    SpokenReferenceDetector detector(clock);
    ASSERT_TRUE(detector.detect(wordsOf("john three")));
    const SpokenReferenceDetector before = detector;
    const QStringList words = wordsOf("chapter four verse two amen");
    const auto found = detector.detect(words);
    ASSERT_TRUE(found && found->inferred);
    // "chapter" is not needed to read the rest as chapter and verse.
    EXPECT_EQ(heard_reference::spanOf(words, *found, before), (heard_reference::WordSpan {1, 3}));
    // The probes leave the detector's memory as the real call left it.
    const auto next = detector.detect(wordsOf("chapter five verse one"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->book, "John");
}

// A transcript's words are what white space splits them into, as a pattern's "\s+" does, and
// an interim split by the words of the one before it has just the same words.
TEST(HeardWords, WordsAreWhatWhiteSpaceSplitsThemInto)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QString texts[] = {"", " ", "john", "  john three\tsixteen\n", "a\vb\fc\rd",
        QString::fromUtf8("john\u00a0three\u2003sixteen"), QStringLiteral("x\u0085y"),
        "turn to john three sixteen and so church"};
    const QStringList befores[] = {{}, {"turn", "to", "john"}, {"john", "three", "six"},
        {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}};
    for (const QString& text : texts) {
        const QStringList expected = text.split(whiteSpace, Qt::SkipEmptyParts);
        EXPECT_EQ(heard_words::wordsOf(text), expected) << text.toStdString();
        EXPECT_EQ(heard_words::wordCountOf(text), expected.size()) << text.toStdString();
        for (const QStringList& before : befores)
            EXPECT_EQ(heard_words::wordsOf(text, before), expected) << text.toStdString();
    }
}

TEST(HeardWords, ConfidencesComeFromTheWordsElseTheWholeTranscript)
{
    const auto alternative = [](QJsonArray words, QJsonValue whole) {
        QJsonObject object {{"transcript", "john three sixteen"}, {"words", words}};
        if (!whole.isUndefined())
            object.insert("confidence", whole);
        return object;
    };
    const QJsonArray words {QJsonObject {{"word", "john"}, {"confidence", 0.9}},
        QJsonObject {{"word", "three"}, {"confidence", 0.5}},
        QJsonObject {{"word", "sixteen"}, {"confidence", 1.7}}};
    EXPECT_EQ(
        heard_words::confidencesOf(alternative(words, 0.5), 3), (QList<double> {0.9, 0.5, 1.0}));
    // Words that do not match the transcript one for one: the transcript's confidence.
    EXPECT_EQ(heard_words::confidencesOf(alternative(QJsonArray {}, 0.4), 3),
        (QList<double> {0.4, 0.4, 0.4}));
    EXPECT_EQ(heard_words::confidencesOf(alternative(words, "high"), 2), QList<double> {});
    EXPECT_EQ(heard_words::fitted({}, 2), (QList<double> {1.0, 1.0}));
    EXPECT_EQ(heard_words::fitted({0.7, 0.2}, 3), (QList<double> {0.2, 0.2, 0.2}));
}

// The service's records name no words: a quoted verse is weighed by the words of its phrase, a
// spoken reference by the words that read as it, anything else by the least sure word sent.
TEST(HeardWords, ServiceRecordsAreWeighedByTheWordsTheyCameFrom)
{
    const heard_words::HeardWords sent {
        wordsOf("so for god so loved the world and john three sixteen"),
        {0.2, 0.9, 0.95, 0.9, 0.8, 0.99, 0.97, 0.1, 0.96, 0.7, 0.93}};
    const QJsonObject quoted {{"book", "John"}, {"chapter", 3}, {"verse_start", 16},
        {"matched_phrase", "For God so loved the world"}};
    EXPECT_DOUBLE_EQ(heard_words::serviceRecordHeard(Detection::fromJson(quoted), sent), 0.8);
    const QJsonObject spoken {{"book", "John"}, {"chapter", 3}, {"verse_start", 16}};
    EXPECT_DOUBLE_EQ(heard_words::serviceRecordHeard(Detection::fromJson(spoken), sent), 0.7);
    const QJsonObject other {{"book", "Genesis"}, {"chapter", 1}, {"verse_start", 1}};
    EXPECT_DOUBLE_EQ(heard_words::serviceRecordHeard(Detection::fromJson(other), sent), 0.1);
}

// Another reading's words carry their confidences only where they match its transcript one for
// one, each with one; the reading's own "confidence" is how likely it is, never a word's.
TEST(HeardWords, OtherReadingsCarryTheirWordsConfidencesWordForWord)
{
    const auto word = [](const char* spelled, QJsonValue confidence) {
        QJsonObject object {{"word", spelled}, {"start", 1.0}, {"end", 1.5}};
        if (!confidence.isUndefined())
            object.insert("confidence", confidence);
        return object;
    };
    const QJsonArray alternatives {
        QJsonObject {{"transcript", "verse sixteen"}, {"confidence", 0.9}},
        QJsonObject {{"transcript", "verse two  sixteen"}, {"confidence", 0.1},
            {"words", QJsonArray {word("verse", 0.97), word("two", 0.06), word("sixteen", 1.4)}}},
        QJsonObject {{"transcript", "verse to sixteen"}, {"confidence", 0.05},
            {"words", QJsonArray {word("verse", 0.97), word("sixteen", 0.9)}}},
        QJsonObject {{"transcript", "verse sixty"},
            {"words", QJsonArray {word("verse", 0.97), word("sixty", QJsonValue())}}},
        QJsonObject {{"transcript", "first sixteen"}, {"confidence", 0.2},
            {"words", QJsonArray {word("first", "sure"), word("sixteen", 0.9)}}},
        QJsonObject {{"transcript", "versus sixteen"}, {"confidence", 0.3}},
        QJsonObject {{"confidence", 0.3}},
    };
    const QList<heard_words::OtherTranscript> expected {
        {"verse two  sixteen", 0.1, {0.97, 0.06, 1.0}},
        {"verse to sixteen", 0.05, {}},
        {"verse sixty", 1.0, {}},
        {"first sixteen", 0.2, {}},
        {"versus sixteen", 0.3, {}},
    };
    EXPECT_EQ(heard_words::otherReadingsOf(alternatives), expected);
}

// A reading cut to the words from some point on keeps the posteriors of the words it keeps, one
// for one; a reading whose posteriors do not match its words keeps none.
TEST(HeardWords, AReadingCutToTheLastWordsKeepsItsPosteriorsAligned)
{
    const QStringList said = wordsOf("turn with me to john chapter three verse sixteen");
    const heard_reference::OtherReading twoSixteen {0, 8,
        wordsOf("turn with me to john chapter three verse two sixteen"), 0.1, false, -1, -1,
        {1, 1, 1, 0.9, 1, 1, 1, 0.98, 0.07, 0.95}};
    const heard_reference::OtherReading turned {0, 8,
        wordsOf("turned with me to john chapter three verse sixteen"), 0.2, false, -1, -1,
        {0.01, 1, 1, 0.9, 1, 1, 1, 0.98, 0.95}};
    const heard_reference::OtherReading unmatched {0, 8,
        wordsOf("turn with me to john chapter three verses sixteen"), 0.3, false, -1, -1,
        {0.5, 0.5}};
    const heard_words::HeardWords heard {
        said, QList<double>(said.size(), 0.9), {twoSixteen, turned, unmatched}};

    const heard_words::HeardWords last = heard_words::lastWords(heard, 3);
    EXPECT_EQ(last.words, wordsOf("three verse sixteen"));
    ASSERT_EQ(last.others.size(), 3);
    for (const heard_reference::OtherReading& other : last.others)
        EXPECT_EQ(other.first, 0);
    EXPECT_EQ(last.others[0].words, wordsOf("three verse two sixteen"));
    EXPECT_EQ(last.others[0].posteriors, (QList<double> {1, 0.98, 0.07, 0.95}));
    EXPECT_EQ(last.others[1].words, wordsOf("three verse sixteen"));
    EXPECT_EQ(last.others[1].posteriors, (QList<double> {1, 0.98, 0.95}));
    EXPECT_EQ(last.others[2].words, wordsOf("three verses sixteen"));
    EXPECT_TRUE(last.others[2].posteriors.isEmpty());

    // Cut where a stretch read otherwise begins: the stretch goes whole, with its posteriors.
    const std::optional<heard_reference::OtherReading> fromVerse
        = heard_reference::readingFrom(said, twoSixteen, 8);
    ASSERT_TRUE(fromVerse);
    EXPECT_EQ(fromVerse->words, wordsOf("two sixteen"));
    EXPECT_EQ(fromVerse->posteriors, (QList<double> {0.07, 0.95}));
    // A reading wholly after the cut keeps all of them.
    heard_reference::OtherReading late = twoSixteen;
    late.first = 4;
    late.last = 8;
    late.words = wordsOf("john chapter three verse two sixteen");
    late.posteriors = {1, 1, 1, 0.98, 0.07, 0.95};
    const std::optional<heard_reference::OtherReading> kept
        = heard_reference::readingFrom(said, late, 2);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->posteriors, late.posteriors);
}
