// Random word lists, as a noisy recogniser might hand them over, must never break the detector
// or the classifier, and whatever they return must make sense.

#include "features/bibles/models/bible_version.h"
#include "scripture/book_tables.h"
#include "scripture/sermon_command_classifier.h"
#include "scripture/spoken_reference_detector.h"
#include "support/fake_clock.h"

#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>
#include <random>

namespace {

// Makes word lists and version lists that mix words the parsers know with broken text. Every
// choice comes from one seeded engine through pick, so adding, removing or reordering a pick
// changes everything generated after it.
class WordSource {
public:
    explicit WordSource(std::uint32_t seed)
        : m_random(seed)
    { }

    QStringList words()
    {
        QStringList list;
        // About one list in a hundred may have up to 2999 words; the others have 0 to 25, so empty
        // lists occur too.
        const int count = pick(100) == 0 ? int(pick(3000)) : int(pick(26));
        for (int i = 0; i < count; ++i)
            list.append(word());
        return list;
    }

    QList<BibleVersion> versions()
    {
        QList<BibleVersion> list;
        const int count = int(pick(6));
        for (int i = 0; i < count; ++i) {
            BibleVersion version;
            // A quarter of the abbreviations are noise, and the pool itself holds empty, blank and
            // non-Latin ones.
            version.abbreviation = pick(4) == 0 ? noise() : fromPool(kAbbreviations);
            list.append(version);
        }
        return list;
    }

    // Gives 0 to bound - 1, so bound must not be zero. The standard fixes the output of mt19937
    // but not that of its distributions, so the plain remainder keeps the lists the same on every
    // platform.
    std::uint32_t pick(std::uint32_t bound) { return m_random() % bound; }

private:
    // N is deduced from the array, so a pool can grow without a count to update.
    template<size_t N> QString fromPool(const char* const (&pool)[N])
    {
        return QString::fromUtf8(pool[pick(N)]);
    }

    QString digits()
    {
        QString run;
        // The inner pick chooses the range: three runs in four have 1 to 4 digits, the rest 1 to
        // 45, far more than an int can hold.
        const int length = 1 + int(pick(pick(4) == 0 ? 45 : 4));
        for (int i = 0; i < length; ++i)
            run.append(QLatin1Char(char('0' + pick(10))));
        // One run in ten gets a sign, which a number parser might accept although no spoken number
        // has one.
        if (pick(10) == 0)
            run.prepend(pick(2) ? QLatin1Char('-') : QLatin1Char('+'));
        return run;
    }

    QString noise()
    {
        switch (pick(6)) {
        case 0:
            return QString(QChar(char16_t(0xD800 + pick(0x800)))); // lone surrogate
        case 1:
            return QStringLiteral("\U0001F64F");
        case 2:
            return QString::fromUtf8("gr\u00e2ce\u00a0\u00c9glise");
        case 3:
            // Covers 1 to 0xFFFE, so a null character is not produced but control characters and
            // surrogates are.
            return QString(QChar(char16_t(1 + pick(0xFFFE))));
        case 4:
            return QString();
        default:
            return QString::fromUtf8(" \t\u3000");
        }
    }

    QString word()
    {
        static const char* const kBooks[] = {"john", "jude", "psalms", "psalm", "romans", "first",
            "second", "third", "1st", "2nd", "corinthians", "song", "songs", "of", "solomon",
            "obadiah", "philemon", "genesis", "revelations", "proverb", "3rd", "timothy"};
        static const char* const kNumbers[] = {"one", "two", "three", "nine", "ten", "sixteen",
            "nineteen", "twenty", "thirty", "ninety", "hundred", "0", "1", "7", "20", "100", "316"};
        static const char* const kKeywords[] = {"chapter", "verse", "verses", "through", "to", "-",
            "\u2013", "next", "previous", "define", "what", "does", "mean", "the", "go", "back",
            "turn", "lets", "let's", "ago", "meaning", "king", "james", "new", "version", "e.s.v.",
            "n", "k", "j", "v", "it", "grace", "3:16", "16,", "."};
        // Of ten draws, three give book words, two numbers, one a digit run, two keywords and two
        // noise. That leaves enough real words side by side to form references and commands.
        switch (pick(10)) {
        case 0:
        case 1:
        case 2:
            return fromPool(kBooks);
        case 3:
        case 4:
            return fromPool(kNumbers);
        case 5:
            return digits();
        case 6:
        case 7:
            return fromPool(kKeywords);
        default:
            return noise();
        }
    }

    static constexpr const char* kAbbreviations[]
        = {"KJV", "ESV", "NKJV", "", " ", "E.S.V", "Ж", "A B", "NIV", "\U0001F4D6", "V"};

    std::mt19937 m_random;
};

// The asserts stop at the first broken rule, and the trace then shows the words that caused it.
TEST(SpokenProperties, RandomWordListsKeepTheInvariants)
{
    const QSet<QString> books(bibleBooks.cbegin(), bibleBooks.cend());
    // These books have one chapter, so a result for them must say chapter 1 and carry a verse.
    const QSet<QString> singleChapter {"Obadiah", "Philemon", "2 John", "3 John", "Jude"};
    WordSource source(20'250'611);
    FakeClock clock;
    // One detector serves all rounds, so a book remembered from an earlier list can complete a
    // later one.
    SpokenReferenceDetector detector(clock);
    const SermonCommandClassifier classifier;
    int references = 0;
    int commands = 0;

    for (int round = 0; round < 10'000; ++round) {
        const QStringList words = source.words();
        // Cut to 400 characters, since a list can run to thousands of words.
        SCOPED_TRACE(words.join(QLatin1Char('|')).left(400).toStdString());
        // Moves 0 to 7999 ms a round. The detector remembers a book for less than 15 s, so the
        // memory sometimes holds and sometimes lapses.
        clock.advance(qint64(source.pick(8'000)));
        if (source.pick(50) == 0)
            detector.reset();

        if (const auto r = detector.detect(words)) {
            ++references;
            ASSERT_TRUE(books.contains(r->book)) << r->book.toStdString();
            ASSERT_GE(r->chapter, 1);
            if (r->verse) {
                ASSERT_GE(*r->verse, 1);
            }
            if (r->verseEnd) {
                ASSERT_TRUE(r->verse);
                // A range has to end after it starts, so equal verses are no range either.
                ASSERT_GT(*r->verseEnd, *r->verse);
            }
            if (singleChapter.contains(r->book)) {
                ASSERT_EQ(r->chapter, 1);
                ASSERT_TRUE(r->verse);
            }
            ASSERT_FALSE(r->sourceText.isEmpty());
        }

        // Empty words leave several blanks in a row here, which the classifier has to cope with as
        // well.
        const QString line = words.join(QLatin1Char(' '));
        if (const auto command = classifier.classify(line, source.versions())) {
            ++commands;
            // Next and previous carry no value, so only the other three kinds have something to
            // check.
            if (const auto* go = std::get_if<GotoVerseCommand>(&*command)) {
                ASSERT_GE(go->verse, 1);
                ASSERT_LE(go->verse, 999);
            } else if (const auto* word = std::get_if<DefineCommand>(&*command)) {
                ASSERT_FALSE(word->word.isEmpty());
            } else if (const auto* version = std::get_if<TranslationCommand>(&*command)) {
                ASSERT_FALSE(version->abbreviation.isEmpty());
                // Holds for whatever version list was drawn, lower-case noise included.
                ASSERT_EQ(version->abbreviation, version->abbreviation.toUpper());
            }
        }
    }
    // The word pools are meant to reach the parsers' inner steps, not only their early exits.
    EXPECT_GT(references, 500);
    // Without these floors the test would also pass if nothing were ever recognised.
    EXPECT_GT(commands, 500);
}

} // namespace
