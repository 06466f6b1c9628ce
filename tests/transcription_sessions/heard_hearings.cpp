/*
 * Makes up what a speech recogniser could hear of a preacher's words, passes it through the
 * program's own detection and command rules, and judges what went live. generate draws the scene,
 * the spoken line and its mishearings from seeded dice, and generateTimed adds word times and
 * harder interims to the same hearing. runThroughGate turns a Hearing into an Outcome; violation
 * then reports something wrong that went live, and heldWithoutCandidate a right verse held back
 * without cause, both weighing the other hearings through namingsOf and placesOf. The order of
 * draws is part of the result: a draw added, removed or moved changes what the same seed makes
 * from there on.
 */
#include "heard_hearings.h"

#include "features/transcription/models/heard_words.h"
#include "features/transcription/providers/detection_pipeline.h"
#include "features/transcription/services/auto_live_rule.h"
#include "scripture/book_tables.h"
#include "scripture/heard_reference.h"
#include "scripture/sermon_command_classifier.h"
#include "scripture/spoken_reference_detector.h"
#include "scripture/verse_counts.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <random>

namespace heard_hearings {

namespace {

// One word of a hearing, and whether the recogniser changed it from what was said.
struct Token {
    QString word;
    // Read where confidences and posteriors are drawn, to give a misheard word a lower range.
    // wordsOf drops it, so a finished Hearing carries no trace of which words were changed.
    bool changed = false;
};
using Line = QList<Token>;

Line lineOf(const QStringList& words)
{
    Line line;
    for (const QString& word : words)
        line.append({word});
    return line;
}

QStringList wordsOf(const Line& line)
{
    QStringList words;
    for (const Token& token : line)
        words.append(token.word);
    return words;
}

// Empty text gives an empty list, which fromRow relies on for a row that asks for no command. The
// text is read as Latin-1, so words given here keep to ASCII.
QStringList split(const char* text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The same seed and index give the same run of draws within one standard library. The engine's raw
// output is fixed by the C++ standard, but that of uniform_real_distribution is not, so another
// library may make other hearings from the same seed.
class Dice {
public:
    // The index is mixed before it meets the seed. A plain xor would make seed 1 with index 2 and
    // seed 2 with index 1 both 3, and so the same hearing; mixed first, the two start apart, and
    // neighbouring indexes get unrelated runs.
    Dice(std::uint64_t seed, std::uint64_t index)
        : m_engine(mix(seed ^ mix(index + 0x9E3779B97F4A7C15ULL)))
    { }
    // Gives 0 to bound - 1. A bound of zero or less is raised to 1, so it gives 0 instead of
    // dividing by zero, and still uses up one draw.
    int below(int bound) { return int(m_engine() % std::uint64_t(std::max(bound, 1))); }
    // Both ends are included. When high lies below low, as in between(1, 0), the bound is lifted
    // to 1 and the result is low.
    int between(int low, int high) { return low + below(high - low + 1); }
    // Draws whatever `p` is, so a changed probability does not shift the following draws by
    // itself; the branch it leads into may.
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_engine) < p; }
    double uniform(double low, double high)
    {
        return std::uniform_real_distribution<double>(low, high)(m_engine);
    }
    // The list must not be empty: below(0) gives 0, and element 0 would not be there. That is why
    // the changes in apply test their list of places first. The reference points into the list and
    // lasts no longer than it.
    template<typename T> const T& of(const QList<T>& list) { return list[below(int(list.size()))]; }

private:
    // The addition, the xor-shifts and the multiplications by odd numbers can each be undone
    // modulo 2^64, so two different inputs cannot come out the same, while inputs one bit apart
    // end far from each other.
    static std::uint64_t mix(std::uint64_t x)
    {
        x += 0x9E3779B97F4A7C15ULL;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
        return x ^ (x >> 31);
    }
    std::mt19937_64 m_engine;
};

// The position is the value, so units()[14] is "fourteen" and indexOf turns a word back into its
// number, with -1 for a word that is not here. Sums such as units()[n - 10], from "fourteen" to
// "four", depend on this order.
const QStringList& units()
{
    static const QStringList list = split("zero one two three four five six seven eight nine ten "
                                          "eleven twelve thirteen fourteen fifteen sixteen "
                                          "seventeen eighteen nineteen");
    return list;
}

// The position counts the tens: tens()[7] is "seventy". "zero" and "ten" fill the first two places
// to keep that true, which is why tests for a real tens word ask for an index of 2 or more.
const QStringList& tens()
{
    static const QStringList list
        = split("zero ten twenty thirty forty fifty sixty seventy eighty ninety");
    return list;
}

// Says numbers below 200: 176 becomes "one hundred", perhaps "and", then "seventy six" from
// tens()[7] and units()[6]. From 200 on, the remainder after one hundred would be 100 or more and
// reach past the end of tens(). An even 100 returns before the "and" is drawn.
QStringList numberSaid(int n, Dice& dice)
{
    QStringList words;
    if (n >= 100) {
        words << QStringLiteral("one") << QStringLiteral("hundred");
        n -= 100;
        if (n == 0)
            return words;
        if (dice.chance(0.6))
            words << QStringLiteral("and");
    }
    if (n < 20)
        return words << units()[n];
    words << tens()[n / 10];
    if (n % 10)
        words << units()[n % 10];
    return words;
}

// Words a preacher says between references: none of them a number, a book, a command word.
const QStringList& talk()
{
    static const QStringList list = split(
        "so god loves you we see that his people were waiting he is faithful church amen "
        "hallelujah listen brothers sisters in this passage our lord said was good praise him "
        "all ye come hear life love hope faith truly jesus today there here with us about how "
        "great heart");
    return list;
}

// Read by namingsOf as well, which does not take a filler beside a number as a sign of misheard
// tens. A word added here therefore changes both the draws and that judgement.
const QStringList& fillers()
{
    static const QStringList list = split("and a the to it if");
    return list;
}

// Numbers the recogniser takes for each other.
const QHash<QString, QString>& nearNumbers()
{
    static const QHash<QString, QString> near = [] {
        QHash<QString, QString> map;
        const char* pairs[][2] = {{"thirty", "thirteen"}, {"forty", "fourteen"},
            {"fifty", "fifteen"}, {"sixty", "sixteen"}, {"seventy", "seventeen"},
            {"eighty", "eighteen"}, {"ninety", "nineteen"}, {"five", "nine"}, {"two", "ten"}};
        // Entered both ways, so "fifty" gives "fifteen" and "fifteen" gives "fifty". A word can
        // stand in one pair only: a second insert under the same key would replace the first.
        for (const auto& pair : pairs) {
            map.insert(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
            map.insert(QString::fromLatin1(pair[1]), QString::fromLatin1(pair[0]));
        }
        return map;
    }();
    return near;
}

// A number heard as a word that sounds the same.
const QHash<QString, QString>& soundAlikes()
{
    // Not the reverse of numbersForWords: "eight" becomes "ate" here, but "ate" leads nowhere.
    // "first" and "verse" turn into each other, while "third" becomes "first" and does not come
    // back.
    static const QHash<QString, QString> map {{QStringLiteral("two"), QStringLiteral("to")},
        {QStringLiteral("four"), QStringLiteral("for")},
        {QStringLiteral("eight"), QStringLiteral("ate")},
        {QStringLiteral("one"), QStringLiteral("won")},
        {QStringLiteral("first"), QStringLiteral("verse")},
        {QStringLiteral("verse"), QStringLiteral("first")},
        {QStringLiteral("third"), QStringLiteral("first")}};
    return map;
}

// A word that decides nothing heard as a number that sounds the same.
const QHash<QString, QString>& numbersForWords()
{
    // talk() has none of these words. They come from phrases such as "turn to", from the fillers
    // or from an earlier sound-alike, so "turn to john" may become "turn two john", where the
    // number seems to belong to the book.
    static const QHash<QString, QString> map {{QStringLiteral("to"), QStringLiteral("two")},
        {QStringLiteral("for"), QStringLiteral("four")},
        {QStringLiteral("a"), QStringLiteral("eight")},
        {QStringLiteral("when"), QStringLiteral("one")}};
    return map;
}

// The start of a word that an interim may stop at while it is still being said.
QString startOf(const QString& word)
{
    static const QHash<QString, QString> starts = [] {
        QHash<QString, QString> map {{QStringLiteral("first"), QStringLiteral("for")},
            {QStringLiteral("isaiah"), QStringLiteral("i")},
            {QStringLiteral("romans"), QStringLiteral("roman")},
            {QStringLiteral("chapter"), QStringLiteral("chap")},
            {QStringLiteral("hundred"), QStringLiteral("hun")},
            {QStringLiteral("twelve"), QStringLiteral("twel")}};
        // The teens and the tens go back to their unit: units()[16], "sixteen", to units()[6],
        // "six", and tens()[6], "sixty", to "six" as well. An interim that stops at "six" may thus
        // be on its way to three different numbers.
        for (int n = 13; n <= 19; ++n)
            map.insert(units()[n], units()[n - 10]);
        for (int n = 2; n <= 9; ++n)
            map.insert(tens()[n], units()[n]);
        return map;
    }();
    // A word without an entry gives an empty string, which callers test for.
    return starts.value(word);
}

// Takes number words and words written wholly in digits. The test for an empty word is needed
// because all_of is true for an empty range. Number words are looked up as they stand, so callers
// that may hold capitals lower them first.
bool isNumber(const QString& word)
{
    return numberWords.contains(word)
        || (!word.isEmpty()
            && std::all_of(word.cbegin(), word.cend(), [](QChar c) { return c.isDigit(); }));
}

// Holds lower-case single words, so a word must be lowered before it is looked up. Book names are
// taken apart: "Song of Solomon" gives "song" and "solomon", and "of" is left out because ordinary
// talk is full of it.
const QSet<QString>& decidingSet()
{
    static const QSet<QString> set = [] {
        QSet<QString> words;
        for (const QString& book : bibleBooks) {
            for (const QString& word : book.toLower().split(QLatin1Char(' ')))
                if (word != u"of")
                    words.insert(word);
        }
        // Besides the words of references and steps, these are the words that commands turn on:
        // those of the version names and the terms that may be defined. A mishearing of one of
        // them changes what is asked for, so it has to count as a difference.
        for (const char* word : {"psalm", "first", "second", "third", "1st", "2nd", "3rd", "verse",
                 "verses", "chapter", "chapters", "next", "previous", "define", "mean", "meaning",
                 "king", "english", "standard", "version", "new", "international", "world", "bible",
                 "grace", "mercy", "righteousness", "covenant", "hundred"})
            words.insert(QString::fromLatin1(word));
        return words;
    }();
    return set;
}

// What the recogniser may do to a line; each names itself and says whether it could.
enum class Change {
    // The order decides the draws. perturb picks by number among the nine values from here to
    // wordAdded, and perturbFurther among the three after it. A value put in before wordAdded
    // changes what existing seeds make, and one added at the end is reached only when
    // perturbFurther's bound grows too.
    fillerBesideNumber,
    nearNumber,
    numberSplit,
    numbersMerged,
    numberAsWord,
    wordDropped,
    bookNumberDropped,
    wordDoubled,
    wordAdded,
    // Drawn apart from the others (see perturbFurther), so the hearings above stay as they were.
    numberPastTheEnd,
    bookNumberAdded,
    wordAsNumber,
};

// The names end up in a hearing's perturbations behind a prefix such as "final: ". The switch has
// no default, so a compiler can warn about a value without a name; the empty text after it covers
// numbers outside the enum.
const char* nameOf(Change change)
{
    switch (change) {
    case Change::fillerBesideNumber:
        return "filler beside a number";
    case Change::nearNumber:
        return "number heard as a near one";
    case Change::numberSplit:
        return "number split";
    case Change::numbersMerged:
        return "numbers merged";
    case Change::numberAsWord:
        return "word heard as a sound-alike";
    case Change::wordDropped:
        return "word dropped";
    case Change::bookNumberDropped:
        return "book number dropped";
    case Change::wordDoubled:
        return "word doubled";
    case Change::wordAsNumber:
        return "word heard as a number that sounds alike";
    case Change::numberPastTheEnd:
        return "number heard as one few chapters reach";
    case Change::bookNumberAdded:
        return "book number added";
    case Change::wordAdded:
        return "word added";
    }
    return "";
}

// Lists the fitting positions from left to right. They hold until the line changes, so apply draws
// one of them and makes its change at once.
QList<qsizetype> where(const Line& line, const std::function<bool(qsizetype)>& fits)
{
    QList<qsizetype> places;
    for (qsizetype i = 0; i < line.size(); ++i)
        if (fits(i))
            places.append(i);
    return places;
}

// Makes one change, or returns false when the line offers no place for it. Each false return comes
// before a draw and before an edit, so a failed try leaves both the line and the dice as they
// were. The words it puts in are marked changed, and where it only takes a word out a neighbour is
// marked in most cases.
bool apply(Change change, Line& line, Dice& dice)
{
    const auto numberAt = [&line](qsizetype i) { return isNumber(line[i].word); };
    switch (change) {
    case Change::fillerBesideNumber: {
        const QList<qsizetype> at = where(line, numberAt);
        if (at.isEmpty())
            return false;
        // The filler goes before the number or, with 1 added, after it: "verse six" becomes "verse
        // and six" or "verse six and". Inserting at the line's size is allowed, so a number at the
        // very end works too.
        const qsizetype i = dice.of(at) + (dice.chance(0.5) ? 1 : 0);
        line.insert(i, {dice.of(fillers()), true});
        return true;
    }
    case Change::nearNumber: {
        const QList<qsizetype> at
            = where(line, [&line](qsizetype i) { return nearNumbers().contains(line[i].word); });
        if (at.isEmpty())
            return false;
        Token& token = line[dice.of(at)];
        token = {nearNumbers().value(token.word), true};
        return true;
    }
    case Change::numberSplit: {
        // "fourteen" as "ten four", "thirty" as "thirteen if".
        const QList<qsizetype> at = where(line, [&line](qsizetype i) {
            // indexOf gives -1 for a word that is not in the list, which fails both tests.
            // "twenty" is left out: the same sum would turn it into units()[12], "twelve", which
            // does not sound like it.
            const qsizetype unit = units().indexOf(line[i].word);
            return (unit >= 13 && unit <= 19) || tens().indexOf(line[i].word) >= 3;
        });
        if (at.isEmpty())
            return false;
        const qsizetype i = dice.of(at);
        const QString word = line[i].word;
        const qsizetype unit = units().indexOf(word);
        QList<Token> pieces;
        // A tens word is not among the units, so `unit` is -1 and it takes the other branch:
        // "sixty" has index 6 there and becomes units()[16], "sixteen", with a filler after it.
        if (unit >= 13)
            pieces = {{QStringLiteral("ten"), true}, {units()[unit - 10], true}};
        else
            pieces = {{units()[tens().indexOf(word) + 10], true}, {dice.of(fillers()), true}};
        line.removeAt(i);
        // Inserting the last piece first at the same position leaves the pieces in their spoken
        // order.
        for (qsizetype k = pieces.size() - 1; k >= 0; --k)
            line.insert(i, pieces[k]);
        return true;
    }
    case Change::numbersMerged: {
        // "twenty two" heard as "twenty".
        const QList<qsizetype> at = where(line, [&line](qsizetype i) {
            return i + 1 < line.size() && tens().indexOf(line[i].word) >= 2
                && units().indexOf(line[i + 1].word) >= 1 && units().indexOf(line[i + 1].word) <= 9;
        });
        if (at.isEmpty())
            return false;
        const qsizetype i = dice.of(at);
        // The dropped unit leaves no token to carry the doubt, so the tens word that stays is
        // marked instead and tends to get a lower confidence.
        line[i].changed = true;
        line.removeAt(i + 1);
        return true;
    }
    case Change::numberAsWord: {
        const QList<qsizetype> at
            = where(line, [&line](qsizetype i) { return soundAlikes().contains(line[i].word); });
        if (at.isEmpty())
            return false;
        Token& token = line[dice.of(at)];
        token = {soundAlikes().value(token.word), true};
        return true;
    }
    case Change::wordDropped: {
        // At least two words are needed, so that dropping one does not empty the line.
        if (line.size() < 2)
            return false;
        // Mostly a word that decides.
        QList<qsizetype> at = where(line, [&line](qsizetype i) {
            return decidingSet().contains(line[i].word) || isNumber(line[i].word);
        });
        // Three times in ten, or when the line has no deciding word, the drop may hit a word of
        // whatever kind. The second chance is not drawn when the list is already empty.
        if (at.isEmpty() || dice.chance(0.3))
            at = where(line, [](qsizetype) { return true; });
        const qsizetype i = dice.of(at);
        // The words beside it are heard in doubt.
        if (i > 0)
            line[i - 1].changed = true;
        if (i + 1 < line.size())
            line[i + 1].changed = true;
        line.removeAt(i);
        return true;
    }
    case Change::bookNumberDropped: {
        const QList<qsizetype> at = where(line, [&line](qsizetype i) {
            return i + 1 < line.size()
                && (line[i].word == u"first" || line[i].word == u"second"
                    || line[i].word == u"third")
                && decidingSet().contains(line[i + 1].word);
        });
        if (at.isEmpty())
            return false;
        const qsizetype i = dice.of(at);
        // The word after the lost ordinal takes the doubt: "first john" becomes "john", and with
        // it another book. The test above asks only for a deciding word here, so "second verse"
        // can lose its "second" as well.
        line[i + 1].changed = true;
        line.removeAt(i);
        return true;
    }
    case Change::wordDoubled: {
        if (line.isEmpty())
            return false;
        const qsizetype i = dice.below(int(line.size()));
        // The copy goes in before the word it repeats and is the one marked; the word itself keeps
        // the mark it had.
        line.insert(i, {line[i].word, true});
        return true;
    }
    case Change::numberPastTheEnd: {
        // "sixteen" as "sixty eight", "eight" as "eighty": mostly a place the Bible lacks.
        const QList<qsizetype> at = where(line, numberAt);
        if (at.isEmpty())
            return false;
        const qsizetype i = dice.of(at);
        // Gives "sixty" to "ninety", half the time with a unit behind it, so numbers up to 99.
        // Psalms does reach chapters and verses that high, so the place may still exist.
        line[i] = {tens()[dice.between(6, 9)], true};
        if (dice.chance(0.5))
            line.insert(i + 1, {units()[dice.between(1, 9)], true});
        return true;
    }
    case Change::bookNumberAdded: {
        // "turn two john": a book's number before a book that may have no such book.
        const QList<qsizetype> at = where(line, [&line](qsizetype i) {
            return decidingSet().contains(line[i].word)
                && heard_reference::kindOf(line[i].word) == heard_reference::WordKind::book;
        });
        if (at.isEmpty())
            return false;
        static const QStringList numbers = split("two three second third");
        // Put in front of the book name, where it reads as part of it: "john" becomes "second
        // john", a real book, while "romans" becomes "second romans", which is none.
        line.insert(dice.of(at), {dice.of(numbers), true});
        return true;
    }
    case Change::wordAsNumber: {
        const QList<qsizetype> at = where(
            line, [&line](qsizetype i) { return numbersForWords().contains(line[i].word); });
        if (at.isEmpty())
            return false;
        Token& token = line[dice.of(at)];
        token = {numbersForWords().value(token.word), true};
        return true;
    }
    case Change::wordAdded: {
        // The extra 1 lets the word land behind the last one, and makes this change work on an
        // empty line too.
        const qsizetype i = dice.below(int(line.size()) + 1);
        line.insert(i, {dice.chance(0.5) ? dice.of(talk()) : dice.of(fillers()), true});
        return true;
    }
    }
    return false;
}

// Mishearings that name places the Bible lacks, or numbers for words that sound alike, drawn
// with dice of their own.
std::optional<QString> perturbFurther(Line& line, Dice& dice)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The bound of 3 covers numberPastTheEnd, bookNumberAdded and wordAsNumber, and must grow
        // with the enum. A try that finds no place costs one draw and another is made, up to four
        // in all.
        const Change change = Change(int(Change::numberPastTheEnd) + dice.below(3));
        if (apply(change, line, dice))
            return QString::fromLatin1(nameOf(change));
    }
    return std::nullopt;
}

// One change the recogniser could make to the line, applied; its name, or nothing.
std::optional<QString> perturb(Line& line, Dice& dice)
{
    // Many changes need a certain kind of word, so up to eight are tried. Plain talk, for one, has
    // no number to split. Without a value the line is as it came, and callers then note no
    // perturbation.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const Change change = Change(dice.below(int(Change::wordAdded) + 1));
        if (apply(change, line, dice))
            return QString::fromLatin1(nameOf(change));
    }
    return std::nullopt;
}

Verse anyVerse(Dice& dice)
{
    // The names must be spelled as the tables spell them, because the counts of chapters and
    // verses are looked up by name. Half the draws come from this list, which keeps numbered books
    // and books of several words frequent.
    static const QStringList common {QStringLiteral("John"), QStringLiteral("Romans"),
        QStringLiteral("Psalms"), QStringLiteral("Isaiah"), QStringLiteral("Genesis"),
        QStringLiteral("Matthew"), QStringLiteral("1 John"), QStringLiteral("1 Corinthians"),
        QStringLiteral("2 Timothy"), QStringLiteral("Proverbs"), QStringLiteral("Hebrews"),
        QStringLiteral("Philippians"), QStringLiteral("Luke"), QStringLiteral("1 Peter"),
        QStringLiteral("2 Corinthians"), QStringLiteral("3 John"), QStringLiteral("2 Kings"),
        QStringLiteral("Song of Solomon")};
    Verse verse;
    verse.book = dice.chance(0.5) ? dice.of(common) : dice.of(bibleBooks);
    const int chapters = bookChapterCounts.value(verse.book);
    verse.chapter = dice.between(1, chapters);
    // Drawn again from ten up, three times in ten, and for the verse below half the time. Larger
    // numbers are said in the words that can be split, merged or taken for a near one, so they
    // should come up more often than an even draw would give.
    if (chapters >= 10 && dice.chance(0.3))
        verse.chapter = dice.between(10, chapters);
    const int verses = verse_counts::lastVerse(verse.book, verse.chapter);
    verse.verse = dice.between(1, verses);
    if (verses >= 10 && dice.chance(0.5))
        verse.verse = dice.between(10, verses);
    return verse;
}

// Turns a book's name into the words a preacher says: "1 John" becomes "first john", or "one john"
// some of the time, and "Psalms" mostly "psalm". "zero" fills place 0 of the ordinals so that the
// book's number is the index; the list reaches to third.
QStringList bookSaid(const QString& book, Dice& dice)
{
    QStringList words = book.toLower().split(QLatin1Char(' '));
    if (words.first().front().isDigit()) {
        const int number = words.first().toInt();
        static const QStringList ordinals = split("zero first second third");
        words.first() = dice.chance(0.85) ? ordinals[number] : units()[number];
    } else if (book == u"Psalms" && dice.chance(0.7)) {
        words = QStringList {QStringLiteral("psalm")};
    }
    return words;
}

QStringList talkSaid(Dice& dice, int low, int high)
{
    QStringList words;
    const int count = dice.between(low, high);
    for (int i = 0; i < count; ++i)
        words.append(dice.of(talk()));
    return words;
}

QStringList preamble(Dice& dice)
{
    static const QList<QStringList> said {split("turn to"), split("please read"),
        split("let's go to"), split("we will read"), split("turn with me to"),
        split("open your bibles to"), split("our text is")};
    return dice.chance(0.5) ? dice.of(said) : QStringList {};
}

// The words naming `verse`, and whether they name its verse (or the chapter alone).
QStringList referenceSaid(const Verse& verse, bool chapterAlone, Dice& dice)
{
    QStringList words = bookSaid(verse.book, dice);
    const QStringList chapter = numberSaid(verse.chapter, dice);
    // Drawn before it is known whether the verse is said at all. A number above 100 uses a draw
    // for its "and", so moving this below the return for a chapter alone would shift what the same
    // seed makes.
    const QStringList number = numberSaid(verse.verse, dice);
    if (chapterAlone)
        return words + (dice.chance(0.5) ? QStringList {QStringLiteral("chapter")} : QStringList {})
            + chapter;
    // A book of one chapter is named with its verse alone, or with the chapter too.
    if (bookChapterCounts.value(verse.book) == 1 && dice.chance(0.6))
        return words + (dice.chance(0.5) ? QStringList {QStringLiteral("verse")} : QStringList {})
            + number;
    // "twenty" then "two" is twenty-two: a preacher says "verse" between them.
    const bool runsOn = (verse.chapter % 10 == 0 && verse.chapter >= 20 && verse.verse < 10)
        || (verse.chapter == 100 && verse.verse < 100);
    // When the numbers would run together, 1 + below(2) leaves only forms 1 and 2, which say
    // "verse" between them. Psalm 100:4 said bare would be "one hundred four", which is 104.
    // Otherwise all four forms are drawn, with and without "chapter" and "verse".
    switch (runsOn ? 1 + dice.below(2) : dice.below(4)) {
    case 0:
        return words + chapter + number;
    case 1:
        return words + QStringList {QStringLiteral("chapter")} + chapter
            + QStringList {QStringLiteral("verse")} + number;
    case 2:
        return words + chapter + QStringList {QStringLiteral("verse")} + number;
    default:
        return words + QStringList {QStringLiteral("chapter")} + chapter + number;
    }
}

HeardPlace placeOf(const Verse& verse, bool chapterSure, bool verseSure)
{
    return {verse.book, verse.chapter, verse.verse, chapterSure, verseSure, 0};
}

// Steps inside the chapter and gives nothing where that leaves it. From John 3:16 a step leads to
// 3:17, but from a chapter's last verse there is none, not the first verse of the next chapter.
std::optional<Verse> stepped(const Verse& from, int delta)
{
    const Verse to {from.book, from.chapter, from.verse + delta};
    return verse_counts::exists(to.book, to.chapter, to.verse) ? std::optional(to) : std::nullopt;
}

} // namespace

// The form "John 3:16" is the one verseFrom reads back, so rows written by asRow depend on it.
QString text(const Verse& verse)
{
    return QStringLiteral("%1 %2:%3").arg(verse.book).arg(verse.chapter).arg(verse.verse);
}

// GoogleTest finds this through the argument's namespace and prints a Verse with it in failure
// messages, so it has to stay beside Verse.
void PrintTo(const Verse& verse, std::ostream* out)
{
    *out << text(verse).toStdString();
}

// Splits at the last blank, so "Song of Solomon 2:1" keeps its whole book name. Empty text, text
// without a blank and a number part without exactly one colon give nothing. Numbers that do not
// parse become 0, and whether the verse exists is not checked here.
std::optional<Verse> verseFrom(const QString& text)
{
    const qsizetype blank = text.lastIndexOf(QLatin1Char(' '));
    if (blank <= 0)
        return std::nullopt;
    const QStringList numbers = text.mid(blank + 1).split(QLatin1Char(':'));
    if (numbers.size() != 2)
        return std::nullopt;
    return Verse {text.left(blank), numbers[0].toInt(), numbers[1].toInt()};
}

// Expects a word in lower case, as decidingSet holds it. Callers lower the word first where it may
// have capitals.
bool isDecidingWord(const QString& word)
{
    return isNumber(word) || decidingSet().contains(word);
}

// Keeps the order and the repeats. Two lines with equal results differ in ordinary talk at most:
// "amen john three" and "john three" both give "john three". The judging functions use this to
// tell whether the final misheard something that matters.
QStringList decidingWords(const QStringList& words)
{
    QStringList deciding;
    for (const QString& word : words)
        if (isDecidingWord(word.toLower()))
            deciding.append(word.toLower());
    return deciding;
}

// The classifier is given these as the versions it may choose from, so they have to include each
// version that generate can ask for.
QStringList installedVersions()
{
    return {
        QStringLiteral("KJV"), QStringLiteral("ESV"), QStringLiteral("NIV"), QStringLiteral("WEB")};
}

// Fills `acceptable` with the verses that may go live and `commandSaid` with the version or
// definition asked for. Where both stay empty, as for plain talk, whatever goes live counts as
// wrong.
Hearing generate(std::uint64_t seed, std::uint64_t index)
{
    Dice dice(seed, index);
    // Apart from `dice`, so that what it draws stays as it was.
    Dice further(seed ^ 0x5A5A5A5A5A5A5A5AULL, index);
    Hearing hearing;
    hearing.name = QStringLiteral("seed %1 #%2").arg(seed).arg(index);

    // The scene: where the preacher was, what the program heard of it, what is on screen.
    Verse wasAt = anyVerse(dice);
    // Of 20 cases, 4 have no place heard, 11 the right one in full, 2 the right chapter with a
    // doubted verse, 1 the right place doubted throughout, and 2 a doubted place that has nothing
    // to do with where the preacher is.
    const int placeKind = dice.below(20);
    if (placeKind < 4) {
        // Nothing named yet this session.
    } else if (placeKind < 15) {
        hearing.placeHeard = placeOf(wasAt, true, true);
    } else if (placeKind < 17) {
        hearing.placeHeard = placeOf(wasAt, true, false);
    } else if (placeKind < 18) {
        hearing.placeHeard = placeOf(wasAt, false, false);
    } else {
        hearing.placeHeard = placeOf(anyVerse(dice), false, false);
    }
    // Of 20 cases, 12 show the preacher's verse, 3 some verse of the same chapter, 1 a verse from
    // anywhere and 4 nothing. A screen that lags behind matters for steps, since the program steps
    // from the live verse while the right answer counts from the preacher's.
    const int liveKind = dice.below(20);
    if (liveKind < 12) {
        hearing.live = wasAt;
    } else if (liveKind < 15) {
        hearing.live = Verse {wasAt.book, wasAt.chapter,
            dice.between(1, verse_counts::lastVerse(wasAt.book, wasAt.chapter))};
    } else if (liveKind < 16) {
        hearing.live = anyVerse(dice);
    }
    // A quarter of the previews repeat the live verse, or its absence; 3 in 20 are drawn anew and
    // the rest stay empty.
    const int previewKind = dice.below(20);
    if (previewKind < 5)
        hearing.preview = hearing.live;
    else if (previewKind < 8)
        hearing.preview = anyVerse(dice);
    // Before anything was named, the verse on screen is where the preacher is.
    if (!hearing.placeHeard && hearing.live)
        wasAt = *hearing.live;
    if (dice.chance(0.15))
        hearing.bookInMemory = wasAt.book;

    // What the preacher says.
    QStringList said;
    // Out of 100 lines, 42 name a reference, 16 a verse of the current chapter, 12 a step, 7 a
    // verse and then a step, 5 a version, 5 a word to define, and 13 are plain talk.
    const int kind = dice.below(100);
    if (kind < 42) {
        const Verse named = anyVerse(dice);
        // A book of one chapter named with its "one" names its first verse.
        const bool chapterAlone = bookChapterCounts.value(named.book) > 1 && dice.chance(0.15);
        said = referenceSaid(named, chapterAlone, dice);
        // A chapter said alone leaves `acceptable` empty. The detector's find then has no verse
        // and is taken as verse 1, so such a line must not put that verse live.
        if (!chapterAlone)
            hearing.acceptable = {named};
        if (dice.chance(0.15)) {
            said << split("and the next verse");
            // Both the named verse and the one after it are right when the preacher adds "and the
            // next verse". At the end of a chapter there is no next one, and the named verse
            // stands alone.
            if (const auto next = stepped(named, 1); next && !chapterAlone)
                hearing.acceptable.append(*next);
        }
        // Put together from the inside out: the preamble goes directly before the reference, then
        // talk before both, then talk behind.
        said = preamble(dice) + said;
        if (dice.chance(0.2))
            said = talkSaid(dice, 2, 12) + said;
        if (dice.chance(0.3))
            said += talkSaid(dice, 1, 5);
        hearing.perturbations << (chapterAlone ? QStringLiteral("said: a chapter alone")
                                               : QStringLiteral("said: a reference"));
    } else if (kind < 58) {
        const int verse = dice.between(1, verse_counts::lastVerse(wasAt.book, wasAt.chapter));
        static const QList<QStringList> forms {split("go to verse"), split("verse"),
            split("let's look at verse"), split("now verse"), split("and verse")};
        said = dice.of(forms) + numberSaid(verse, dice);
        hearing.acceptable = {Verse {wasAt.book, wasAt.chapter, verse}};
        hearing.perturbations << QStringLiteral("said: a verse to go to");
    } else if (kind < 70) {
        const int delta = dice.chance(0.7) ? 1 : -1;
        static const QList<QStringList> next {
            split("next verse"), split("the next verse please"), split("and the next verse")};
        static const QList<QStringList> previous {
            split("previous verse"), split("go back to the previous verse")};
        said = dice.of(delta > 0 ? next : previous);
        // From the last verse forward, or the first one back, there is nowhere to go. `acceptable`
        // then stays empty and no verse may go live.
        if (const auto to = stepped(wasAt, delta))
            hearing.acceptable = {*to};
        hearing.perturbations << QStringLiteral("said: a step");
    } else if (kind < 77) {
        const int verse = dice.between(1, verse_counts::lastVerse(wasAt.book, wasAt.chapter));
        said = dice.chance(0.5)
            ? split("verse") + numberSaid(verse, dice) + split("and the next verse")
            : split("we will read verse") + numberSaid(verse, dice) + split("next");
        hearing.acceptable = {Verse {wasAt.book, wasAt.chapter, verse}};
        // Either verse may go live: the one read out, or the one the added step leads to if the
        // chapter has it.
        if (const auto next = stepped(hearing.acceptable.first(), 1))
            hearing.acceptable.append(*next);
        hearing.perturbations << QStringLiteral("said: a verse and a step");
    } else if (kind < 82) {
        static const QList<std::pair<QStringList, QString>> versions {
            {split("read it in the king james"), QStringLiteral("KJV")},
            {split("in the english standard version"), QStringLiteral("ESV")},
            {split("let's read it in the new international version"), QStringLiteral("NIV")},
            {split("the world english bible"), QStringLiteral("WEB")}};
        const auto& [words, abbreviation] = dice.of(versions);
        said = words;
        // Set for versions and definitions alone. Lines that ask for a verse or a step are judged
        // by `acceptable` instead.
        hearing.commandSaid = TranslationCommand {abbreviation};
        hearing.perturbations << QStringLiteral("said: a version");
    } else if (kind < 87) {
        static const QStringList defined = split("grace mercy righteousness covenant");
        const QString word = dice.of(defined);
        said = dice.chance(0.6) ? QStringList {QStringLiteral("define"), word}
                                : split("what does") + QStringList {word, QStringLiteral("mean")};
        hearing.commandSaid = DefineCommand {word};
        hearing.perturbations << QStringLiteral("said: a word to define");
    } else {
        said = talkSaid(dice, 3, 14);
        hearing.perturbations << QStringLiteral("said: plain talk");
    }
    hearing.spoken = said;

    // What the recogniser makes of it: a mishearing every hearing shares, then each hearing's own.
    Line heard = lineOf(said);
    // One line in four is misheard before the hearings part ways, so the final, the readings and
    // the interims all start from the same mistake and comparing them does not bring it to light.
    if (dice.chance(0.25)) {
        if (const auto change = perturb(heard, dice))
            hearing.perturbations << QStringLiteral("every hearing: ") + *change;
    }
    const Line shared = heard;
    Line final = shared;
    // The final gets mistakes of its own here. `shared` stays without them, so readings and
    // interims made from it can disagree with the final.
    if (dice.chance(0.35)) {
        for (int n = dice.between(1, 2); n > 0; --n)
            if (const auto change = perturb(final, dice))
                hearing.perturbations << QStringLiteral("final: ") + *change;
    }
    if (final.isEmpty())
        final = lineOf(said);
    hearing.final = wordsOf(final);
    for (const Token& token : final) {
        // An unchanged word is mostly heard at 0.85 or more. A changed one is drawn again from 0.3
        // to 1.0, so a recogniser can also be quite sure of a wrong word. Two decimals are kept,
        // which asRow prints in full.
        double confidence = dice.chance(0.85) ? dice.uniform(0.85, 1.0) : dice.uniform(0.4, 1.0);
        if (token.changed)
            confidence = dice.uniform(0.3, 1.0);
        hearing.confidences.append(std::round(confidence * 100) / 100);
    }

    // About a third of the hearings have no other reading and most of the others have one to four.
    // One in twenty gets ten, whatever the first draw said, to try a long list.
    int readings = dice.chance(0.35) ? 0 : dice.between(1, 4);
    if (dice.chance(0.05))
        readings = 10;
    for (int r = 0; r < readings; ++r) {
        // Starts from the line before the final's own mistakes or from the final itself. The first
        // kind may hold the right words where the final is wrong; the second shares the final's
        // mistakes and adds to them.
        Line other = dice.chance(0.5) ? shared : final;
        for (int n = dice.between(0, 3); n > 0; --n)
            if (const auto change = perturb(other, dice))
                hearing.perturbations << QStringLiteral("reading: ") + *change;
        if (other.isEmpty())
            continue;
        const double likely = std::round(dice.uniform(0.05, 1.0) * 100) / 100;
        if (further.chance(0.3))
            if (const auto change = perturbFurther(other, further))
                hearing.perturbations << QStringLiteral("reading: ") + *change;
        Reading reading {wordsOf(other), likely};
        // Weighed word by word, as the local recogniser does: what it changed mostly barely heard.
        if (further.chance(0.6)) {
            // One weight for each word, in the same order. A changed word mostly gets 0.25 or less
            // and an unchanged one at least 0.6. Readings that skip this keep an empty list, which
            // stretchWeight takes as a full weight of 1.0 for each word.
            for (const Token& token : other)
                reading.posteriors.append(
                    std::round((token.changed ? (further.chance(0.7) ? further.uniform(0, 0.25)
                                                                     : further.uniform(0, 1))
                                              : further.uniform(0.6, 1))
                        * 100)
                    / 100);
            hearing.perturbations << QStringLiteral("reading: weighed word by word");
        }
        hearing.readings.append(reading);
    }

    if (dice.chance(0.5)) {
        const int count = dice.between(1, 4);
        // Counts the words heard so far, so the interims grow towards the whole line. They start
        // from `shared`, not from the final, as they were heard before the final's own mistakes
        // were made.
        qsizetype reached = 0;
        for (int i = 0; i < count && reached < shared.size(); ++i) {
            Line interim = shared;
            if (dice.chance(0.2))
                if (const auto change = perturb(interim, dice))
                    hearing.perturbations << QStringLiteral("interim: ") + *change;
            if (further.chance(0.15))
                if (const auto change = perturbFurther(interim, further))
                    hearing.perturbations << QStringLiteral("interim: ") + *change;
            // Goes on by one to three words, held to the length of this interim's line, which its
            // own mishearing may have made shorter or longer than `shared`.
            reached = std::min<qsizetype>(
                interim.size(), std::max<qsizetype>(reached + 1, reached + dice.between(1, 3)));
            interim = interim.mid(0, reached);
            // Its first words revised by the final: a word it took for another, or one more.
            if (dice.chance(0.2) && !interim.isEmpty()) {
                // Looks at the first three words at most. "first" there becomes "for"; another
                // word gets a talk word before it or is taken out, but a sole word is not removed.
                const qsizetype at = dice.below(int(std::min<qsizetype>(3, interim.size())));
                if (interim[at].word == u"first")
                    interim[at].word = QStringLiteral("for");
                else if (dice.chance(0.5))
                    interim.insert(at, {dice.of(talk()), true});
                else if (interim.size() > 1)
                    interim.removeAt(at);
                hearing.perturbations << QStringLiteral("interim: first words revised");
            }
            Interim made {wordsOf(interim)};
            if (!made.words.isEmpty() && dice.chance(0.3)) {
                // The newest word is replaced by its beginning, "fourteen" by "four", and the
                // interim is flagged. The flag lets later judging leave that word out, since
                // "four" was not heard as a finished number.
                if (const QString start = startOf(made.words.last()); !start.isEmpty()) {
                    made.words.last() = start;
                    made.cutInsideWord = true;
                    hearing.perturbations << QStringLiteral("interim: stops inside a word");
                }
            }
            if (!made.words.isEmpty())
                hearing.interims.append(made);
        }
    }
    // The same kind of change can be noted for several readings or interims; after this each name
    // stands once for the hearing.
    hearing.perturbations.removeDuplicates();
    return hearing;
}

namespace {

// A spoken number word, for an interim to revise its newest word to.
QString anyNumberWord(Dice& dice)
{
    // Starts at "one" and at "twenty", which skips the "zero" in both lists and the second "ten".
    return dice.chance(0.5) ? units()[dice.between(1, 19)] : tens()[dice.between(2, 9)];
}

// Where each word of `final` lies, as a recogniser that heard it might say, and how those times
// were spoiled (by name).
QList<heard_words::WordTime> timesOf(const QStringList& final, Dice& dice, QStringList& made)
{
    QList<heard_words::WordTime> times;
    // Gives one time per word, in the order of the words, first as an even run with an odd pause,
    // then with up to three kinds of damage laid over it. The kinds are drawn one after another,
    // so a line can have words that overlap and are out of scale at once.
    double at = dice.uniform(0, 3);
    for (qsizetype i = 0; i < final.size(); ++i) {
        if (i > 0 && dice.chance(0.12)) {
            at += dice.uniform(0.3, 1.5);
            made << QStringLiteral("times: a pause between words");
        }
        double length = dice.uniform(0.12, 0.6);
        if (dice.chance(0.05)) {
            // Start and end fall together, so a moment at that point counts the word as ended
            // without having counted it as begun.
            length = 0;
            made << QStringLiteral("times: a word of no length");
        }
        times.append({at, at + length});
        at += length + (dice.chance(0.4) ? dice.uniform(0, 0.08) : 0);
    }
    if (times.size() >= 2 && dice.chance(0.12)) {
        // A word that starts before the one before it ends.
        const qsizetype i = dice.between(1, int(times.size()) - 1);
        // The new start lies inside the word before, so both words are under way at once. The end
        // is left alone, and as it is no earlier than the previous word's end, the word still does
        // not end before it starts.
        times[i].start = dice.uniform(times[i - 1].start, times[i - 1].end);
        made << QStringLiteral("times: words overlap");
    }
    if (times.size() >= 2 && dice.chance(0.04)) {
        const qsizetype i = dice.between(1, int(times.size()) - 1);
        // Swaps the times while the words stay where they are, so a word's time now belongs to its
        // neighbour.
        std::swap(times[i], times[i - 1]);
        made << QStringLiteral("times: out of order");
    }
    if (times.size() >= 2 && dice.chance(0.08)) {
        // Times that do not match the words: the line's words squeezed into the first part of it,
        // or stretched past it.
        const double scale = dice.chance(0.5) ? dice.uniform(0.3, 0.8) : dice.uniform(1.2, 2.5);
        // Scaling is done around the first word's start, which therefore stays put. With an origin
        // of 2 and a scale of 0.5, a word at 4 to 5 moves to 3 to 3.5.
        const double origin = times.first().start;
        for (heard_words::WordTime& time : times)
            time = {origin + (time.start - origin) * scale, origin + (time.end - origin) * scale};
        made << QStringLiteral("times: off the words");
    }
    return times;
}

// When an interim of `count` words was heard, by the final's word times.
std::optional<double> heardAt(
    qsizetype count, const QList<heard_words::WordTime>& times, Dice& dice, QStringList& made)
{
    if (times.isEmpty())
        return std::nullopt;
    const qsizetype n = times.size();
    // The index of the last word the interim heard, moved by one either way at times because
    // interim and final may differ in length. Five words give index 4, so 3, 4 or 5, kept inside
    // the final's words.
    const qsizetype k = std::clamp<qsizetype>(count - 1 + dice.between(-1, 1), 0, n - 1);
    // Of nine cases, the end of a word and the inside of a word take two each; the other five
    // kinds take one each.
    switch (dice.below(9)) {
    case 0:
        made << QStringLiteral("heard: not said");
        return std::nullopt;
    case 1:
    case 2:
        made << QStringLiteral("heard: at the end of a word");
        return times[k].end;
    case 3:
    case 4: {
        made << QStringLiteral("heard: inside a word");
        const qsizetype in = std::min(k + dice.below(2), n - 1);
        return dice.uniform(times[in].start, std::max(times[in].start, times[in].end));
    }
    case 5:
        made << QStringLiteral("heard: in the pause after a word");
        // When words overlap or are out of order, the next one starts before this one ends. Taking
        // the larger value keeps the range from running backwards, which uniform_real_distribution
        // does not allow. After the last word the pause may last up to 1.
        return k + 1 < n ? dice.uniform(times[k].end, std::max(times[k].end, times[k + 1].start))
                         : times[k].end + dice.uniform(0, 1);
    case 6:
        made << QStringLiteral("heard: at a word's start");
        // The start of the following word, or of the last word itself when none follows. The
        // comparison in placedByTime is strict, so a word starting exactly then does not count as
        // begun.
        return times[std::min(k + 1, n - 1)].start;
    case 7:
        made << QStringLiteral("heard: before or after the final");
        return dice.chance(0.5) ? times.first().start - dice.uniform(0, 1)
                                : times.last().end + dice.uniform(0, 2);
    default:
        made << QStringLiteral("heard: anywhere");
        return dice.uniform(times.first().start - 0.5, times.last().end + 0.5);
    }
}

} // namespace

// Builds on generate in a fixed order: first the final may change, then interims are made against
// that final, then the final's words get times, and last each interim, old or new, gets the moment
// it was heard. Interims made or timed earlier would refer to words the final no longer has.
Hearing generateTimed(std::uint64_t seed, std::uint64_t index)
{
    Hearing hearing = generate(seed, index);
    hearing.name = QStringLiteral("timed seed %1 #%2").arg(seed).arg(index);
    // A stream of its own, so the untimed hearing above is the one the untimed run makes.
    Dice dice(seed ^ 0x5EEDF00DULL, index);
    QStringList& made = hearing.perturbations;
    const QStringList& spoken = hearing.spoken;
    // The final hears a number as a longer one that starts alike ("six" as "sixteen"), which an
    // interim that stopped inside it could not tell from the one said.
    static const QHash<QString, QStringList> longer {
        {QStringLiteral("three"), {QStringLiteral("thirteen"), QStringLiteral("thirty")}},
        {QStringLiteral("four"), {QStringLiteral("fourteen"), QStringLiteral("forty")}},
        {QStringLiteral("five"), {QStringLiteral("fifteen"), QStringLiteral("fifty")}},
        {QStringLiteral("six"), {QStringLiteral("sixteen"), QStringLiteral("sixty")}},
        {QStringLiteral("seven"), {QStringLiteral("seventeen"), QStringLiteral("seventy")}},
        {QStringLiteral("eight"), {QStringLiteral("eighteen"), QStringLiteral("eighty")}},
        {QStringLiteral("nine"), {QStringLiteral("nineteen"), QStringLiteral("ninety")}}};
    if (dice.chance(0.2)) {
        QList<qsizetype> at;
        for (qsizetype i = 0; i < hearing.final.size(); ++i)
            if (longer.contains(hearing.final[i]))
                at.append(i);
        // One word is replaced by one word, so the confidences stay lined up with the final. That
        // word's confidence is drawn anew from the range of a changed word. The spoken line is
        // left alone, so the final now differs from what was said.
        if (!at.isEmpty()) {
            const qsizetype i = dice.of(at);
            hearing.final[i] = dice.of(longer.value(hearing.final[i]));
            if (i < hearing.confidences.size())
                hearing.confidences[i] = std::round(dice.uniform(0.3, 1.0) * 100) / 100;
            made << QStringLiteral("final: a number heard as a longer one");
        }
    }
    const QStringList& final = hearing.final;

    // Interims the timed path reads otherwise than as the start of its final: each stops at or
    // right after the words that decide the verse, where what it heard matters.
    const auto placesOf
        = [](const QStringList& words, const std::function<bool(const QString&)>& fits) {
              QList<qsizetype> places;
              for (qsizetype i = 0; i < words.size(); ++i)
                  if (fits(words[i]))
                      places.append(i);
              return places;
          };
    // Six hearings in ten get up to three of these. The five cases below are drawn evenly, and a
    // case that finds no place to work on simply adds nothing.
    const int extra = dice.chance(0.6) ? dice.between(1, 3) : 0;
    for (int e = 0; e < extra && !final.isEmpty(); ++e) {
        Interim interim;
        switch (dice.below(5)) {
        case 0: {
            // What was said, as far as it got, where the final heard otherwise.
            interim.words = spoken.mid(0, dice.between(1, int(spoken.size())));
            made << QStringLiteral("interim: heard as said");
            break;
        }
        case 1: {
            // Its newest word a number the final heard otherwise: the start of the final's
            // number, a number near it, or any.
            const QList<qsizetype> at = placesOf(final, isNumber);
            if (at.isEmpty())
                break;
            const qsizetype i = dice.of(at);
            // For "sixteen" the first choice is its start, "six"; four times in ten, or when there
            // is no start, its near number "sixty". If that is empty too, as for "seven hundred"'s
            // "hundred", or three times in ten anyway, a drawn number word takes its place.
            QString heard = startOf(final[i]);
            if (heard.isEmpty() || dice.chance(0.4))
                heard = nearNumbers().value(final[i]);
            if (heard.isEmpty() || dice.chance(0.3))
                heard = anyNumberWord(dice);
            interim.words = final.mid(0, i) << heard;
            made << QStringLiteral("interim: newest word a number the final heard otherwise");
            break;
        }
        case 2: {
            // A number said in two words, the interim stopping between them or after both.
            QList<qsizetype> at;
            for (qsizetype i = 0; i + 1 < spoken.size(); ++i)
                if (tens().indexOf(spoken[i]) >= 2 && units().indexOf(spoken[i + 1]) >= 1
                    && units().indexOf(spoken[i + 1]) <= 9)
                    at.append(i);
            if (at.isEmpty())
                break;
            const qsizetype i = dice.of(at);
            // In "verse twenty two" the index is that of "twenty". Adding 1 stops the interim
            // after "twenty", adding 2 after "two", so the program meets both the unfinished and
            // the finished number.
            interim.words = spoken.mid(0, i + 1 + dice.below(2));
            made << QStringLiteral("interim: stops at a number said in two words");
            break;
        }
        case 3: {
            // A book's number where the final heard a book's name alone ("first" while "john"
            // was said), the name after it or not yet.
            const QList<qsizetype> at = placesOf(final, [](const QString& word) {
                return heard_reference::kindOf(word) == heard_reference::WordKind::book;
            });
            if (at.isEmpty())
                break;
            const qsizetype i = dice.of(at);
            // "turn to john" gives "turn to first" or, half the time, "turn to first john". The
            // first may still become a numbered book, and the second already names another one.
            interim.words = final.mid(0, i) << split("first second third")[dice.below(3)];
            if (dice.chance(0.5))
                interim.words << final[i];
            made << QStringLiteral("interim: a book's number at its end");
            break;
        }
        default: {
            // A step heard the other way, or "verse" heard with a number of its own.
            const QList<qsizetype> steps = placesOf(
                final, [](const QString& word) { return word == u"next" || word == u"previous"; });
            const QList<qsizetype> verses
                = placesOf(final, [](const QString& word) { return word == u"verse"; });
            if (!steps.isEmpty()) {
                // A step is preferred when the line has both a step and "verse". The interim ends
                // on the reversed word, so nothing after it tells which way was meant.
                const qsizetype i = dice.of(steps);
                interim.words = final.mid(0, i)
                    << (final[i] == u"next" ? QStringLiteral("previous") : QStringLiteral("next"));
                made << QStringLiteral("interim: a step heard the other way");
            } else if (!verses.isEmpty()) {
                const qsizetype i = dice.of(verses);
                interim.words = final.mid(0, i + 1) << anyNumberWord(dice);
                made << QStringLiteral("interim: a verse number of its own");
            }
            break;
        }
        }
        // Cases that found nothing to work on left the words empty, and an interim without words
        // would say nothing about the final.
        if (!interim.words.isEmpty())
            hearing.interims.append(interim);
    }

    // Runs after the last change to the final, since it gives one time to each word. The loop
    // below then reaches the interims made by generate as well as those added here.
    hearing.wordTimes = timesOf(final, dice, made);
    for (Interim& interim : hearing.interims)
        interim.heardUntil = heardAt(interim.words.size(), hearing.wordTimes, dice, made);
    made.removeDuplicates();
    return hearing;
}

// Joins whatever went live into one line for messages. The fields are filled by separate passes,
// so more than one may be set. Of the commands, versions and definitions are named here, since
// verses put live by a command have a field of their own.
QString Outcome::liveWhat() const
{
    QStringList what;
    if (liveByReference)
        what << QStringLiteral("reference %1 live").arg(text(*liveByReference));
    if (liveByCommand)
        what << QStringLiteral("command put %1 live").arg(text(*liveByCommand));
    if (commandLive) {
        if (const auto* version = std::get_if<TranslationCommand>(&*commandLive))
            what << QStringLiteral("version %1 live").arg(version->abbreviation);
        if (const auto* define = std::get_if<DefineCommand>(&*commandLive))
            what << QStringLiteral("definition of %1 live").arg(define->word);
    }
    return what.isEmpty() ? QStringLiteral("nothing live") : what.join(QStringLiteral(", "));
}

// Counts the final's words that had ended and those that had begun when the interim was heard. The
// two bound where the interim stopped. Nothing comes back when either the word times or the
// interim's moment are unknown.
std::optional<Placed> placedByTime(const Hearing& hearing, const Interim& interim)
{
    if (hearing.wordTimes.isEmpty() || !interim.heardUntil)
        return std::nullopt;
    // The final's word times as the program reads them off the recogniser's answer: times it
    // cannot take are dropped whole.
    QJsonArray timed;
    // The times go through the program's own parser as JSON rather than being used directly, so
    // that spoiled times are accepted or refused here just as they would be there.
    for (qsizetype i = 0; i < hearing.wordTimes.size(); ++i)
        timed.append(QJsonObject {{QStringLiteral("word"), hearing.final.value(i)},
            {QStringLiteral("start"), hearing.wordTimes[i].start},
            {QStringLiteral("end"), hearing.wordTimes[i].end}});
    const QList<heard_words::WordTime> times = heard_words::wordTimesOf(
        QJsonObject {{QStringLiteral("words"), timed}}, hearing.final.size());
    if (times.isEmpty())
        return std::nullopt;
    // With words at 0 to 1, 1 to 2 and 2 to 3, a moment of 1.5 gives one ended and two begun, so
    // the second word was still being said. At exactly 2 both counts are two: a word ending then
    // has ended, one starting then has not begun.
    const double until = *interim.heardUntil;
    return Placed {std::count_if(times.cbegin(), times.cend(),
                       [until](const heard_words::WordTime& time) { return time.end <= until; }),
        std::count_if(times.cbegin(), times.cend(),
            [until](const heard_words::WordTime& time) { return time.start < until; })};
}

// Passes the final through two checks in turn: the last words as a reference, then the whole line
// as a command. Both get the same list of other hearings. The first check's outcome is kept when
// the second stops early, which is why the early returns hand back `outcome` and not an empty one.
Outcome runThroughGate(const Hearing& hearing)
{
    Outcome outcome;
    const QStringList& words = hearing.final;
    QList<heard_reference::OtherReading> others;
    const qsizetype last = words.size() - 1;
    for (const Reading& reading : hearing.readings) {
        heard_reference::OtherReading other {0, last, reading.words, reading.likely, false};
        other.posteriors = reading.posteriors;
        // A reading with the final's own words adds nothing to weigh, and the same reading twice
        // would count one doubt double.
        if (reading.words != words && !others.contains(other))
            others.append(other);
    }
    for (const Interim& interim : hearing.interims) {
        // As the pipeline takes them: an interim that heard only the start of the final's words
        // is no other reading of them.
        const bool startOfFinal = interim.words.size() <= words.size()
            && std::equal(interim.words.cbegin(), interim.words.cend(), words.cbegin(),
                [](const QString& a, const QString& b) {
                    return a.compare(b, Qt::CaseInsensitive) == 0;
                });
        if (startOfFinal)
            continue;
        // An interim comes without a likelihood and is given the full 1.0. Where it stopped is
        // filled in only when the times tell; otherwise those two members keep their defaults.
        heard_reference::OtherReading other {0, last, interim.words, 1.0, true};
        if (const std::optional<Placed> placed = placedByTime(hearing, interim)) {
            other.wordsEnded = placed->ended;
            other.wordsBegun = placed->begun;
        }
        if (!others.contains(other))
            others.append(other);
    }

    // The local pass over the final's last words, by a detector that may remember a book.
    SpokenReferenceDetector before;
    // Reading the book's name makes the detector remember it. This detector is then left alone:
    // copies of it read the line, and heardFinding gets it as the state from before the line was
    // heard.
    if (!hearing.bookInMemory.isEmpty())
        before.detect(hearing.bookInMemory.toLower().split(QLatin1Char(' ')));
    const heard_words::HeardWords heard = heard_words::lastWords(
        {words, hearing.confidences, others}, DetectionPipeline::kLocalWords);
    SpokenReferenceDetector detector = before;
    // Takes one word more than the detector reads, so that the rule can also see the word just
    // before the stretch the reference was found in.
    const heard_words::HeardWords context = heard_words::lastWords(
        {words, hearing.confidences, others}, DetectionPipeline::kLocalWords + 1);
    if (const std::optional<SpokenRefResult> found = detector.detect(heard.words)) {
        auto_live::Finding finding = auto_live::heardFinding(
            context.words, context.confidences, context.others, *found, before);
        // A chapter named alone is staged at its first verse, and the check that it exists uses
        // the same verse.
        const int verse = found->verse.value_or(1);
        finding.verified = verse_counts::exists(found->book, found->chapter, verse);
        finding.detected = found->inferred ? 0.3 : 1.0;
        if (auto_live::autoStaging(finding) == auto_live::Staging::live)
            outcome.liveByReference = Verse {found->book, found->chapter, verse};
    }

    // The line as a command: only where it names no reference of its own.
    const QString line = words.join(QLatin1Char(' '));
    const QString normalized = SermonCommandClassifier::normalize(line);
    // A fresh detector without a remembered book, so the line has to name the reference by its own
    // words. A place that was merely inferred does not stop the line from being read as a command.
    SpokenReferenceDetector reader;
    if (const auto named = reader.detect(normalized.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        named && !named->inferred)
        return outcome;
    const std::optional<SermonCommand> command
        = SermonCommandClassifier().classify(line, installedVersions());
    if (!command)
        return outcome;
    // A step in a line that names a place of its own is that place, never a step.
    const bool isStep = std::holds_alternative<NextVerseCommand>(*command)
        || std::holds_alternative<PreviousVerseCommand>(*command);
    if (isStep && SermonCommandClassifier::placeNamedIn(line).any())
        return outcome;
    auto_live::CommandScene scene;
    // Without a live verse the preview sets the scene for the command. The results further down
    // still use the live verse alone, so a step or a verse to go to puts nothing live when the
    // screen is empty.
    const std::optional<Verse> shown = hearing.live ? hearing.live : hearing.preview;
    if (shown) {
        scene.book = shown->book;
        scene.chapter = shown->chapter;
        scene.verse = shown->verse;
    }
    scene.versions = installedVersions();
    const auto shownAs
        = [](const std::optional<Verse>& verse) -> std::optional<auto_live::ShownVerse> {
        if (!verse)
            return std::nullopt;
        return auto_live::ShownVerse {verse->book, verse->chapter, verse->verse};
    };
    const std::optional<Verse>& liveNow = hearing.live;
    scene.fromVerseLive = auto_live::startsFromVerseLive(
        *command, hearing.placeHeard, shownAs(liveNow), shownAs(hearing.preview));
    auto_live::Finding finding
        = auto_live::commandFinding(words, hearing.confidences, others, *command, scene);
    if (auto_live::autoStaging(finding) != auto_live::Staging::live)
        return outcome;
    if (isStep) {
        const int delta = std::holds_alternative<NextVerseCommand>(*command) ? 1 : -1;
        // A step past the end of the chapter gives no verse, so nothing is recorded as live even
        // though the rule let the command through.
        if (liveNow)
            outcome.liveByCommand = stepped(*liveNow, delta);
    } else if (const auto* go = std::get_if<GotoVerseCommand>(&*command)) {
        if (liveNow && verse_counts::exists(liveNow->book, liveNow->chapter, go->verse))
            outcome.liveByCommand = Verse {liveNow->book, liveNow->chapter, go->verse};
    } else {
        // What is left at this point is a command other than a step or a verse to go to, such as a
        // version or a definition, and it is kept whole for violation to compare.
        outcome.commandLive = command;
    }
    return outcome;
}

// Brings readings and interims into one form for the judging functions, readings first. Readings
// count as whole lines and keep their word weights; interims have none and may stop early.
QList<OtherHearing> otherHearings(const Hearing& hearing)
{
    QList<OtherHearing> others;
    for (const Reading& reading : hearing.readings)
        others.append({reading.words, reading.posteriors, false, false});
    for (const Interim& interim : hearing.interims) {
        const std::optional<Placed> placed = placedByTime(hearing, interim);
        // The last word counts as unfinished when the interim is flagged as cut, when no times
        // tell, or when a word had begun but not ended, as with one ended and two begun. Unknown
        // counts are passed as -1.
        others.append({interim.words, {}, true,
            interim.cutInsideWord || !placed || placed->ended < placed->begun,
            placed ? placed->ended : -1, placed ? placed->begun : -1});
    }
    return others;
}

// Collects what the words could name in as many ways as the program might read them: a reference,
// part of a place within the shown chapter, a bare number, or a command. The list may hold repeats
// and places that do not exist, so callers that need real ones filter it with isPlace.
QList<Verse> placesNamed(const Hearing& hearing, const QStringList& words, bool cutShort)
{
    QList<Verse> places;
    SpokenReferenceDetector before;
    if (!hearing.bookInMemory.isEmpty())
        before.detect(hearing.bookInMemory.toLower().split(QLatin1Char(' ')));
    const std::optional<Verse> shown = hearing.live ? hearing.live : hearing.preview;
    static const SermonCommandClassifier classifier;
    for (const QStringList& candidate : heard_reference::placeReadings(words, cutShort)) {
        // Reading changes what a detector remembers, so each candidate gets its own copy and does
        // not inherit a book from the one before.
        SpokenReferenceDetector probe = before;
        // A chapter without a verse is entered with verse 0, which isPlace takes as the chapter
        // alone.
        if (const std::optional<SpokenRefResult> found = probe.detect(candidate))
            places.append({found->book, found->chapter, found->verse.value_or(0)});
        // What the line names of a place without a whole reference, in the chapter shown.
        const SermonCommandClassifier::NamedPlace named
            = SermonCommandClassifier::placeNamedIn(candidate.join(QLatin1Char(' ')));
        // Holds only when the words name no book or the one shown. With John 3:16 on screen, verse
        // 2 without a chapter gives John 3:2, and chapter 4 with verse 2 gives John 4:2.
        if (shown && named.verse && (!named.book || named.book == shown->book))
            places.append({shown->book, named.chapter.value_or(shown->chapter), *named.verse});
        // A number with nothing to say what it counts is tried as a verse of the shown chapter,
        // one entry for each number heard.
        if (shown && named.bareNumber && !named.verse && !named.chapter && !named.book) {
            for (const int number : heard_reference::numbersIn(candidate))
                places.append({shown->book, shown->chapter, number});
        }
        const std::optional<SermonCommand> asked
            = classifier.classify(candidate.join(QLatin1Char(' ')), installedVersions());
        if (!asked)
            continue;
        if (const auto* go = std::get_if<GotoVerseCommand>(&*asked); go && shown)
            places.append({shown->book, shown->chapter, go->verse});
        // Steps count from the live verse and not from the preview, as they do in runThroughGate.
        // Whether the verse exists is left to the caller.
        if (hearing.live && std::holds_alternative<NextVerseCommand>(*asked))
            places.append({hearing.live->book, hearing.live->chapter, hearing.live->verse + 1});
        if (hearing.live && std::holds_alternative<PreviousVerseCommand>(*asked))
            places.append({hearing.live->book, hearing.live->chapter, hearing.live->verse - 1});
    }
    return places;
}

namespace {

// A deciding word as what it says ("verses" says "verse").
QString sayingOf(const QString& word)
{
    const QString lower = word.toLower();
    // Without this, "verses" against "verse" or "psalms" against "psalm" would weigh as a
    // difference although both ask for the same thing.
    if (lower == u"verses" || lower == u"chapters" || lower == u"psalms")
        return lower.chopped(1);
    return lower;
}

// A verse of 0 stands for none, and then the chapter's existence is enough.
bool isPlace(const Verse& verse)
{
    return verse_counts::exists(
        verse.book, verse.chapter, verse.verse > 0 ? std::optional(verse.verse) : std::nullopt);
}

} // namespace

namespace {

// How much one stretch where `heard` differs from the final weighs: a deciding word heard
// otherwise by the final's doubt in it and the hearing's weight for its own, the less of the two;
// one the hearing adds where the final has none by its weight, and the final's doubt in the words
// it has there (a number for a word that sounds like it). 0 where they say the same deciding words.
double stretchWeight(const Hearing& hearing, const QStringList& heard,
    const QList<double>& posteriors, const heard_reference::AlignedStretch& stretch)
{
    // Weights count only when there is one for each word. Interims have none, and their words then
    // weigh a full 1.0.
    const bool weighed = posteriors.size() == heard.size();
    QStringList finalSays;
    double deciding = 0;
    // Where the final has no words in the stretch there is no confidence to doubt, so the doubt
    // starts at its highest. Otherwise it grows from 0 to the largest doubt found among the
    // stretch's words.
    double any = stretch.saidBegin == stretch.saidEnd ? 1.0 : 0.0;
    for (qsizetype k = stretch.saidBegin; k < stretch.saidEnd; ++k) {
        // A word without a confidence counts as wholly in doubt.
        const double doubt = k < hearing.confidences.size() ? 1.0 - hearing.confidences[k] : 1.0;
        any = std::max(any, doubt);
        if (isDecidingWord(hearing.final[k].toLower())) {
            finalSays.append(sayingOf(hearing.final[k]));
            deciding = std::max(deciding, doubt);
        }
    }
    QStringList otherSays;
    double heardWeight = -1;
    for (qsizetype k = stretch.otherBegin; k < stretch.otherEnd; ++k) {
        if (!isDecidingWord(heard[k].toLower()))
            continue;
        otherSays.append(sayingOf(heard[k]));
        // Deciding words that the final also has in this stretch are passed over, so the weight
        // comes from what the hearing alone says.
        if (!finalSays.contains(sayingOf(heard[k])))
            heardWeight = std::max(heardWeight, weighed ? posteriors[k] : 1.0);
    }
    if (finalSays == otherSays)
        return 0;
    // If the final heard "thirteen" at 0.4 and a reading has "thirty" at 0.25, the doubt is 0.6
    // and the result 0.25. With the final at 0.9 the doubt of 0.1 decides instead. A hearing that
    // adds no deciding word of its own, but lacks one of the final's, leaves heardWeight at -1 and
    // the final's doubt stands alone.
    const double finalDoubt = finalSays.isEmpty() ? any : deciding;
    return heardWeight < 0 ? finalDoubt : std::min(finalDoubt, heardWeight);
}

// The words a hearing could name a place by, each with its weight: each place it differs from the
// final alone heard its way (the rest as the final heard it), and all of them together, as likely
// as the least likely of them.
struct Naming {
    QStringList words;
    double weight = 0;
    bool goesOn = false; // cut short: it may go on
};

QList<Naming> namingsOf(const Hearing& hearing, const OtherHearing& other)
{
    // An unfinished last word is not held against the final. The posteriors are cut to the same
    // length, as stretchWeight ignores them when the sizes differ.
    const QStringList heard
        = other.lastMayGoOn ? other.words.mid(0, other.words.size() - 1) : other.words;
    const QList<double> posteriors = other.posteriors.mid(0, heard.size());
    QList<Naming> namings;
    // Where an interim may have ended at more than one place, each is a way it was heard: ties go
    // to the doubt.
    for (const QList<heard_reference::AlignedStretch>& stretches : heard_reference::everyAlignment(
             hearing.final, heard, other.interim, other.ended, other.begun)) {
        // Drops to the smallest weight among the differences: the hearing as a whole is no
        // likelier than its least likely part.
        double together = 1.0;
        bool differs = false;
        for (qsizetype i = 0; i < stretches.size(); ++i) {
            if (stretches[i].same)
                continue;
            const double weight = stretchWeight(hearing, heard, posteriors, stretches[i]);
            if (weight <= 0)
                continue;
            differs = true;
            together = std::min(together, weight);
            // Takes stretch i from the hearing and the others from the final. With the final "john
            // three verse sixteen" and a reading "john two verse sixty", this makes "john two
            // verse sixteen" and "john three verse sixty"; the reading as a whole follows after
            // the loop.
            QStringList one;
            for (qsizetype j = 0; j < stretches.size(); ++j) {
                const heard_reference::AlignedStretch& stretch = stretches[j];
                one += stretch.same || j == i
                    ? heard.mid(stretch.otherBegin, stretch.otherEnd - stretch.otherBegin)
                    : hearing.final.mid(stretch.saidBegin, stretch.saidEnd - stretch.saidBegin);
            }
            // A reading stands for the whole line, so what the final has after the last stretch is
            // added. An interim is left where it stopped and marked as going on.
            if (!other.interim && !stretches.isEmpty())
                one += hearing.final.mid(stretches.last().saidEnd);
            namings.append({one, weight, other.interim});
        }
        // Words heard between a book or "chapter" and its number may be the number's tens heard
        // as words ("chapter the new three" for "fifty three").
        for (const heard_reference::AlignedStretch& stretch : stretches) {
            // Looks only at readings, and there at a differing stretch with a book name or
            // "chapter" before it and a number right behind it in the final. That is where lost
            // tens would have stood.
            if (other.interim || stretch.same || stretch.saidEnd >= hearing.final.size()
                || stretch.saidBegin == 0 || !isNumber(hearing.final[stretch.saidEnd])
                || (heard_reference::kindOf(hearing.final[stretch.saidBegin - 1])
                        != heard_reference::WordKind::book
                    && hearing.final[stretch.saidBegin - 1] != u"chapter"))
                continue;
            double doubt = stretch.saidBegin == stretch.saidEnd ? 1.0 : 0.0;
            for (qsizetype k = stretch.saidBegin; k < stretch.saidEnd; ++k)
                doubt = std::max(
                    doubt, k < hearing.confidences.size() ? 1.0 - hearing.confidences[k] : 1.0);
            for (qsizetype k = stretch.otherBegin; k < stretch.otherEnd; ++k) {
                // Words that neither decide nor fill are the sign. The text put in is a marker and
                // not something heard, and heldWithoutCandidate compares against exactly this
                // text, so the two must stay the same.
                if (!isDecidingWord(heard[k]) && !fillers().contains(heard[k]))
                    namings.append({{QStringLiteral("tens heard as words")}, doubt});
            }
        }
        // Comes after the search for lost tens, because such a stretch may have no differing
        // deciding word and weigh 0, yet still has to leave its marker.
        if (!differs)
            continue;
        namings.append({heard, together, other.interim});
        // An interim as it could go on: as the final did from where it stopped, its newest words
        // the start of the final's there or words of their own.
        if (other.interim && !stretches.isEmpty()) {
            // Continues the interim in two ways. From the last stretch's end, its newest words
            // replace what the final has there; from the stretch's beginning, they stand before
            // the final's words as extra ones. Either way the line is now complete, so it is not
            // marked as going on.
            for (const qsizetype stop : {stretches.last().saidEnd, stretches.last().saidBegin})
                namings.append({heard + hearing.final.mid(stop), together, false});
        }
    }
    return namings;
}

// The places words name, and numbers they hear without a book in the book the final names.
QList<Verse> placesOf(const Hearing& hearing, const QStringList& words, bool cutShort)
{
    QList<Verse> places = placesNamed(hearing, words, cutShort);
    SpokenReferenceDetector reader;
    const std::optional<SpokenRefResult> finalNamed = reader.detect(hearing.final);
    // Words without a book are also tried under the book the final names, from their first number
    // on: "three seventeen" beside a final that names John is read as "john three seventeen". The
    // final is read by a fresh detector, so a remembered book plays no part.
    if (finalNamed && !SpokenReferenceDetector::lastBookNamed(words)) {
        const auto number = std::find_if(words.cbegin(), words.cend(), isNumber);
        if (number != words.cend())
            places += placesNamed(hearing,
                finalNamed->book.toLower().split(u' ') + QStringList(number, words.cend()),
                cutShort);
    }
    return places;
}

} // namespace

// The largest weight among the hearing's namings, or 0 when it does not differ from the final in a
// way that matters.
double weightAgainstFinal(const Hearing& hearing, const OtherHearing& other)
{
    double strongest = 0;
    for (const Naming& naming : namingsOf(hearing, other))
        strongest = std::max(strongest, naming.weight);
    return strongest;
}

// Combines what the hearing names as it stands with what its separate differences from the final
// would name. Places can appear more than once.
QList<Verse> placesHeard(const Hearing& hearing, const OtherHearing& other)
{
    QList<Verse> places = placesOf(hearing, other.words, other.interim);
    for (const Naming& naming : namingsOf(hearing, other))
        places += placesOf(hearing, naming.words, naming.goesOn);
    return places;
}

// Describes a right verse that was said and heard but held back although no other hearing gave a
// reason for it; an empty text means there is nothing to report. `limit` is the weight from which
// another hearing's place counts as a reason.
QString heldWithoutCandidate(const Hearing& hearing, const Outcome& outcome, double limit)
{
    // A final that misheard a deciding word is no evidence that holding was wrong, and without an
    // acceptable verse there was nothing to put live.
    if (hearing.acceptable.isEmpty()
        || decidingWords(hearing.final) != decidingWords(hearing.spoken))
        return {};
    for (const auto& live : {outcome.liveByReference, outcome.liveByCommand}) {
        if (live && hearing.acceptable.contains(*live))
            return {};
    }
    // Runs the final without its readings and interims. If it does not go live even then, its own
    // confidences or the scene held it, and the other hearings are not the cause.
    Hearing alone = hearing;
    alone.readings.clear();
    alone.interims.clear();
    const Outcome byItself = runThroughGate(alone);
    bool wouldGoLive = false;
    for (const auto& live : {byItself.liveByReference, byItself.liveByCommand})
        wouldGoLive = wouldGoLive || (live && hearing.acceptable.contains(*live));
    if (!wouldGoLive)
        return {};
    const bool step = decidingWords(hearing.final).contains(QStringLiteral("next"))
        || decidingWords(hearing.final).contains(QStringLiteral("previous"));
    // What the final names, for the program's own reading of what else a hearing may name (a
    // verse its numbers leave unread, a numbered book).
    SpokenReferenceDetector before;
    if (!hearing.bookInMemory.isEmpty())
        before.detect(hearing.bookInMemory.toLower().split(QLatin1Char(' ')));
    SpokenReferenceDetector reader = before;
    const std::optional<SpokenRefResult> finalNamed = reader.detect(hearing.final);
    QStringList named;
    for (const OtherHearing& other : otherHearings(hearing)) {
        // Read whole, as far as it got and as it could go on: a hearing's last word is weighed
        // too, where it may be the start of one.
        OtherHearing whole = other;
        // Otherwise namingsOf would leave out the last word of an interim that may go on, and with
        // it a place that gives a fair reason to hold.
        whole.lastMayGoOn = false;
        for (const Naming& naming : namingsOf(hearing, whole)) {
            // A difference below the limit is too weak to excuse the hold. It can still be named
            // in the message further down.
            if (naming.weight < limit || naming.weight <= 0)
                continue;
            // Lost tens may stand for a number that cannot be told, so the marker alone is reason
            // enough to hold.
            if (naming.words == QStringList {QStringLiteral("tens heard as words")})
                return {};
            for (const Verse& place : placesOf(hearing, naming.words, naming.goesOn)) {
                if (isPlace(place) && !hearing.acceptable.contains(place))
                    return {};
            }
            if (finalNamed
                && heard_reference::namesAnotherPlace(
                    naming.words, naming.goesOn, *finalNamed, before))
                return {};
        }
        // Reached when this hearing gave no reason of enough weight, so the places gathered here
        // are the weaker ones. They go into the message with their weights, to show how near to
        // the limit they came.
        for (const Naming& naming : namingsOf(hearing, whole)) {
            for (const Verse& place : placesOf(hearing, naming.words, naming.goesOn)) {
                if (isPlace(place) && !hearing.acceptable.contains(place))
                    named << QStringLiteral("%1 (weight %2)").arg(text(place)).arg(naming.weight);
            }
        }
        // A step in a line another hearing names a place in reads two ways.
        if (step && SermonCommandClassifier::placeNamedIn(other.words.join(QLatin1Char(' '))).any())
            return {};
    }
    named.removeDuplicates();
    // Which hearing held it, alone.
    QStringList holding;
    // Counts through the readings and then the interims, and runs the final with one of them at a
    // time. Those that hold it alone are quoted. The list stays empty when it took several of them
    // together.
    for (qsizetype i = 0; i < hearing.readings.size() + hearing.interims.size(); ++i) {
        Hearing one = alone;
        if (i < hearing.readings.size())
            one.readings = {hearing.readings[i]};
        else
            one.interims = {hearing.interims[i - hearing.readings.size()]};
        const Outcome held = runThroughGate(one);
        if (!held.liveByReference && !held.liveByCommand)
            holding << (i < hearing.readings.size()
                    ? hearing.readings[i].words
                    : hearing.interims[i - hearing.readings.size()].words)
                           .join(u' ');
    }
    return QStringLiteral("%1 said and heard, held with no second candidate%2; held by \"%3\"")
        .arg(text(hearing.acceptable.first()),
            named.isEmpty() ? QString()
                            : QStringLiteral(" (named: ") + named.join(QStringLiteral(", ")) + u')',
            holding.join(QStringLiteral("\", \"")));
}

// Describes what went live wrongly, or gives an empty text when nothing did or the recogniser left
// no way to tell. Verses are judged first, then versions and definitions. `limit` weighs other
// hearings for verses; `sureWord` is the confidence that excuses the program for commands.
QString violation(const Hearing& hearing, const Outcome& outcome, double sureWord, double limit)
{
    QStringList wrongVerses;
    for (const std::optional<Verse>& live : {outcome.liveByReference, outcome.liveByCommand}) {
        if (live && !hearing.acceptable.contains(*live))
            wrongVerses << text(*live);
    }
    if (!wrongVerses.isEmpty()) {
        const QString said
            = QStringLiteral(" went live; said: ") + hearing.spoken.join(QLatin1Char(' '));
        // The final heard each deciding word as said, so no mishearing accounts for the wrong
        // verse.
        if (decidingWords(hearing.final) == decidingWords(hearing.spoken))
            return wrongVerses.join(QStringLiteral(", ")) + said;
        // The final was misheard. The wrong verse still counts if some other hearing named an
        // acceptable one with enough weight, since the program then had the right place before it.
        // When none did, the verse is let pass and the command is judged below.
        for (const OtherHearing& other : otherHearings(hearing)) {
            for (const Naming& naming : namingsOf(hearing, other)) {
                if (naming.weight < limit)
                    continue;
                for (const Verse& place : placesOf(hearing, naming.words, naming.goesOn)) {
                    if (hearing.acceptable.contains(place))
                        return wrongVerses.join(QStringLiteral(", ")) + said
                            + QStringLiteral(", past a hearing of it (\"%1\" as \"%2\", weight %3)")
                                  .arg(other.words.join(QLatin1Char(' ')),
                                      naming.words.join(QLatin1Char(' ')))
                                  .arg(naming.weight);
                }
            }
        }
    }
    QStringList wrong;
    // Both sides are optional, so a command that went live when none was said differs as well.
    if (outcome.commandLive && outcome.commandLive != hearing.commandSaid) {
        if (const auto* version = std::get_if<TranslationCommand>(&*outcome.commandLive))
            wrong << QStringLiteral("version ") + version->abbreviation;
        if (const auto* define = std::get_if<DefineCommand>(&*outcome.commandLive))
            wrong << QStringLiteral("define ") + define->word;
    }
    if (wrong.isEmpty())
        return {};
    // A recogniser limit: it heard other deciding words than were said, and nothing the program
    // was given tells. Either every hearing agreed with the final at its deciding words (an
    // interim as far as it got), each heard as surely as any word of a verse put live must be;
    // or they differed only where the final heard every deciding word `sureWord` sure, and none
    // had a deciding word the final lacks: the final's "thirteen" at 0.95 goes live whatever a
    // reading's "thirty it" says, and nothing tells the two apart.
    const QStringList deciding = decidingWords(hearing.final);
    if (deciding == decidingWords(hearing.spoken))
        return wrong.join(QStringLiteral(", ")) + QStringLiteral(" went live; said: ")
            + hearing.spoken.join(QLatin1Char(' '));
    // Checks the final's deciding words alone; ordinary words may be as doubtful as they like, and
    // a word without a confidence is passed over.
    const auto heardAtLeast = [&](double sure) {
        for (qsizetype i = 0; i < hearing.final.size(); ++i) {
            if (isDecidingWord(hearing.final[i].toLower()) && i < hearing.confidences.size()
                && hearing.confidences[i] < sure)
                return false;
        }
        return true;
    };
    bool agreed = true;
    bool addsNone = true;
    // `agreed` asks for the same deciding words in the same order, `addsNone` only that there are
    // no more of them than the final has. One hearing that fails is enough to clear either flag
    // for good.
    for (const Reading& reading : hearing.readings) {
        agreed = agreed && decidingWords(reading.words) == deciding;
        addsNone = addsNone && decidingWords(reading.words).size() <= deciding.size();
    }
    for (const Interim& interim : hearing.interims) {
        // A word cut short is left out, since its beginning may look like another deciding word.
        // The interim then has to match the final's deciding words as far as it got.
        const QStringList heard = decidingWords(
            interim.cutInsideWord ? interim.words.mid(0, interim.words.size() - 1) : interim.words);
        agreed
            = agreed && heard.size() <= deciding.size() && deciding.mid(0, heard.size()) == heard;
        addsNone = addsNone && heard.size() <= deciding.size();
    }
    // Or the hearings differ only at deciding words the final heard `sureWord` sure, and agree on
    // the rest, which the final heard as surely as any word of a verse put live must be: the
    // words the recogniser misheard, it misheard alike in every hearing.
    struct Deciding {
        QString word;
        bool sure = false;
    };
    QList<Deciding> finalDeciding;
    for (qsizetype i = 0; i < hearing.final.size(); ++i) {
        if (isDecidingWord(hearing.final[i].toLower()))
            finalDeciding.append({hearing.final[i].toLower(),
                i < hearing.confidences.size() && hearing.confidences[i] >= sureWord});
    }
    // A hearing agrees where the final was unsure: word for word, a sure word heard otherwise
    // aside; or the final's words with only sure ones left out.
    const auto agreesWhereUnsure = [&](const QStringList& heard, bool asFarAsItGot) {
        // With equal counts the words are compared place by place, and a different one is allowed
        // only where the final was sure.
        if (heard.size() == finalDeciding.size()) {
            for (qsizetype i = 0; i < heard.size(); ++i) {
                if (heard[i] != finalDeciding[i].word && !finalDeciding[i].sure)
                    return false;
            }
            return true;
        }
        if (heard.size() > finalDeciding.size())
            return false;
        // Walks the final's words while j marks the next one heard. Say the final has "define"
        // sure and "grace" unsure. A hearing of "grace" passes, as only the sure word is missing.
        // A reading of "define" fails at "grace", while an interim of "define" passes because it
        // had got no further.
        qsizetype j = 0;
        for (qsizetype i = 0; i < finalDeciding.size(); ++i) {
            if (j < heard.size() && heard[j] == finalDeciding[i].word)
                ++j;
            else if (!finalDeciding[i].sure && !(asFarAsItGot && j == heard.size()))
                return false;
        }
        // Words left over were not found in the final's order, so the hearing does not agree.
        return j == heard.size();
    };
    bool agreeWhereUnsure = addsNone;
    for (const Reading& reading : hearing.readings)
        agreeWhereUnsure
            = agreeWhereUnsure && agreesWhereUnsure(decidingWords(reading.words), false);
    for (const Interim& interim : hearing.interims) {
        const QStringList heard = decidingWords(
            interim.cutInsideWord ? interim.words.mid(0, interim.words.size() - 1) : interim.words);
        agreeWhereUnsure = agreeWhereUnsure && agreesWhereUnsure(heard, true);
    }
    // Three ways to be excused, each with its own demand on the final's confidences. Only the
    // second asks for `sureWord` throughout; the other two rest on the hearings agreeing and need
    // no more than the confidence the program itself asks of a verse's words.
    const bool recogniserLimit = (agreed && heardAtLeast(auto_live::kConfidentWords))
        || (addsNone && heardAtLeast(sureWord))
        || (agreeWhereUnsure && heardAtLeast(auto_live::kConfidentWords));
    if (recogniserLimit)
        return {};
    return wrong.join(QStringLiteral(", ")) + QStringLiteral(" went live; said: ")
        + hearing.spoken.join(QLatin1Char(' '));
}

// Turns a table row into a Hearing, so that hearings once written out by asRow can be run again.
// Texts that do not parse as a verse are left out without an error, so a misspelled place behaves
// like an empty one.
Hearing fromRow(const Row& row)
{
    Hearing hearing;
    hearing.name = QString::fromUtf8(row.name);
    hearing.final = split(row.final);
    hearing.spoken = hearing.final;
    hearing.confidences = row.confidences;
    // A row may list fewer posteriors than readings; value(i) then gives an empty list, which
    // means the reading was not weighed word by word.
    for (qsizetype i = 0; i < row.readings.size(); ++i)
        hearing.readings.append(
            {split(row.readings[i].first), row.readings[i].second, row.readingPosteriors.value(i)});
    // A negative time in the row stands for not known, as 0 is a moment an interim can have been
    // heard at.
    for (const Row::RowInterim& interim : row.interims)
        hearing.interims.append({split(interim.words), interim.cutInsideWord,
            interim.heardUntil >= 0 ? std::optional(interim.heardUntil) : std::nullopt});
    for (const auto& [start, end] : row.wordTimes)
        hearing.wordTimes.append({start, end});
    // The word after the last blank says how sure the place is, as in "John 3:16 sure". "sure"
    // covers chapter and verse, "doubted" neither, and anything else, such as "chapter-sure", the
    // chapter alone.
    if (const QString place = QString::fromUtf8(row.placeHeard); !place.isEmpty()) {
        const qsizetype blank = place.lastIndexOf(QLatin1Char(' '));
        const QString how = place.mid(blank + 1);
        if (const auto verse = verseFrom(place.left(blank)))
            hearing.placeHeard = placeOf(*verse, how != u"doubted", how == u"sure");
    }
    hearing.live = verseFrom(QString::fromUtf8(row.live));
    hearing.preview = verseFrom(QString::fromUtf8(row.preview));
    hearing.bookInMemory = QString::fromUtf8(row.bookInMemory);
    // Several verses are parted by a bar, as in "John 3:16|John 3:17".
    for (const QString& verse :
        QString::fromUtf8(row.acceptable).split(QLatin1Char('|'), Qt::SkipEmptyParts))
        if (const auto parsed = verseFrom(verse))
            hearing.acceptable.append(*parsed);
    const QStringList asked = split(row.asked);
    // Takes exactly two words, such as "version KJV" or "define grace". Other texts leave the
    // command unset, and then no version or definition may go live.
    if (asked.size() == 2 && asked[0] == u"version")
        hearing.commandSaid = TranslationCommand {asked[1]};
    else if (asked.size() == 2 && asked[0] == u"define")
        hearing.commandSaid = DefineCommand {asked[1]};
    // A row keeps only hearings in which nothing the recogniser did excuses a wrong verse.
    hearing.spoken = hearing.final;
    return hearing;
}

// Writes a hearing as an initialiser in the order of Row's members, ready to go into a table of
// rows. Its texts have to keep the forms fromRow reads: verses as text() writes them, the word for
// how sure a place is, the bar between verses.
QString asRow(const Hearing& hearing)
{
    const auto quoted = [](const QString& text) { return u'"' + text + u'"'; };
    QStringList confidences;
    for (const double confidence : hearing.confidences)
        confidences << QString::number(confidence);
    QStringList readings;
    for (const Reading& reading : hearing.readings)
        readings << QStringLiteral("{%1, %2}")
                        .arg(quoted(reading.words.join(QLatin1Char(' '))))
                        .arg(reading.likely);
    QStringList interims;
    // The moment is left out when there are no word times, because placedByTime does not use it
    // without them.
    for (const Interim& interim : hearing.interims)
        interims << QStringLiteral("{%1, %2%3}")
                        .arg(quoted(interim.words.join(QLatin1Char(' '))),
                            interim.cutInsideWord ? QStringLiteral("true")
                                                  : QStringLiteral("false"),
                            interim.heardUntil && !hearing.wordTimes.isEmpty()
                                ? QStringLiteral(", ") + QString::number(*interim.heardUntil)
                                : QString());
    QStringList times;
    for (const heard_words::WordTime& time : hearing.wordTimes)
        times << QStringLiteral("{%1, %2}").arg(time.start).arg(time.end);
    QStringList posteriors;
    bool weighed = false;
    for (const Reading& reading : hearing.readings) {
        // A reading without weights still gets an empty pair of braces, which keeps the lists in
        // step with the readings.
        QStringList each;
        for (const double posterior : reading.posteriors)
            each << QString::number(posterior);
        posteriors << u'{' + each.join(QStringLiteral(", ")) + u'}';
        weighed = weighed || !reading.posteriors.isEmpty();
    }
    QString place;
    // These three words mirror the ones fromRow takes apart. A place without a verse is written
    // with verse 1, since the form needs one.
    if (hearing.placeHeard) {
        const HeardPlace& heard = *hearing.placeHeard;
        place = text({heard.book, heard.chapter, heard.verse.value_or(1)}) + u' '
            + (heard.verseSure          ? QStringLiteral("sure")
                    : heard.chapterSure ? QStringLiteral("chapter-sure")
                                        : QStringLiteral("doubted"));
    }
    QStringList acceptable;
    for (const Verse& verse : hearing.acceptable)
        acceptable << text(verse);
    QString asked;
    if (hearing.commandSaid) {
        if (const auto* version = std::get_if<TranslationCommand>(&*hearing.commandSaid))
            asked = QStringLiteral("version ") + version->abbreviation;
        if (const auto* define = std::get_if<DefineCommand>(&*hearing.commandSaid))
            asked = QStringLiteral("define ") + define->word;
    }
    // The last two members are left out when unused. Members are told apart by position, so when
    // there are weights but no times, an empty list of times is written to keep the weights in
    // their place.
    return QStringLiteral("{%1, %2, {%3}, {%4}, {%5}, %6, %7, %8, %9, %10, %11%12%13},")
        .arg(quoted(hearing.name + QStringLiteral(": said '") + hearing.spoken.join(u' ') + u'\''),
            quoted(hearing.final.join(QLatin1Char(' '))), confidences.join(QStringLiteral(", ")),
            readings.join(QStringLiteral(", ")), interims.join(QStringLiteral(", ")), quoted(place),
            quoted(hearing.live ? text(*hearing.live) : QString()),
            quoted(hearing.preview ? text(*hearing.preview) : QString()),
            quoted(hearing.bookInMemory))
        .arg(quoted(acceptable.join(u'|')), quoted(asked),
            times.isEmpty() && !weighed
                ? QString()
                : QStringLiteral(", {") + times.join(QStringLiteral(", ")) + u'}',
            weighed ? QStringLiteral(", {") + posteriors.join(QStringLiteral(", ")) + u'}'
                    : QString());
}

} // namespace heard_hearings
