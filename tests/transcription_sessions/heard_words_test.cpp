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
