#include "sermon_command_classifier.h"

#include "scripture/book_tables.h"
#include "scripture/spoken_reference_detector.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// Words that follow "define" or "what does" in ordinary speech far more often than a word to
// look up.
const char* const kStopWords[]
    = {"this", "that", "these", "those", "it", "them", "they", "he", "she", "we", "you", "i", "us",
        "him", "her", "the", "a", "an", "my", "your", "our", "his", "their", "its", "one", "word",
        "thing", "things", "all", "any", "some", "none", "define", "to", "if", "and", "uh", "um",
        // A word the recogniser doubled ("what does does mean") or put in ("define about grace").
        "does", "do", "what", "mean", "about", "so", "with", "in", "of", "for", "from", "on", "at",
        "by", "is"};

struct NamePattern {
    QRegularExpression pattern;
    QString abbreviation;
};

struct Patterns {
    QRegularExpression nextVerse {QStringLiteral("\\bnext\\s+verse\\b")};
    QRegularExpression bareNext {QStringLiteral("\\bnext\\s*$")};
    QRegularExpression previousVerse {
        QStringLiteral("\\b(?:previous verse|go back to previous|go back to the previous)\\b")};
    QRegularExpression barePrevious {QStringLiteral("\\bprevious\\s*$")};
    // A word the recogniser doubled or put before the word ("define define grace", "define to
    // covenant") is not the word to define.
    QRegularExpression defineByVerb {
        QStringLiteral("\\b(?:define|meaning of)\\s+(?:(?:define|to|uh|um)\\s+)*(\\w+)\\b")};
    QRegularExpression defineByQuestion {QStringLiteral("\\bwhat does\\s+(\\w+)\\s+mean\\b")};
    QRegularExpression dotsAndBlanks {QStringLiteral("[.\\s]+")};
    QSet<QString> stopWords;
    // Longest name first, so "new king james version" is found before "king james".
    std::vector<NamePattern> versionNames;
};

Patterns makePatterns()
{
    Patterns p;
    for (const char* word : kStopWords)
        p.stopWords.insert(QString::fromLatin1(word));

    const std::span<const SpokenVersionName> names = spokenVersionNames();
    std::vector<SpokenVersionName> sorted(names.begin(), names.end());
    std::stable_sort(
        sorted.begin(), sorted.end(), [](const SpokenVersionName& a, const SpokenVersionName& b) {
            return qstrlen(a.name) > qstrlen(b.name);
        });
    for (const SpokenVersionName& entry : sorted) {
        const QString name = QString::fromLatin1(entry.name);
        p.versionNames.push_back(
            {QRegularExpression(
                 QStringLiteral("\\b") + QRegularExpression::escape(name) + QStringLiteral("\\b"),
                 QRegularExpression::CaseInsensitiveOption),
                QString::fromLatin1(entry.abbreviation)});
    }

    for (QRegularExpression* re : {&p.nextVerse, &p.bareNext, &p.previousVerse, &p.barePrevious,
             &p.defineByVerb, &p.defineByQuestion, &p.dotsAndBlanks})
        re->optimize();
    for (NamePattern& entry : p.versionNames)
        entry.pattern.optimize();
    return p;
}

const Patterns& patterns()
{
    static const Patterns p = makePatterns();
    return p;
}

// One alternative of the spoken-abbreviation pattern: the letters with optional dots and blanks
// between them ("KJV" also matches "k j v" and "k.j.v."). Empty for an abbreviation that holds
// nothing but dots and blanks: such an alternative would match between any two words and turn
// ordinary speech into a switch of version.
QString spelledOut(const QString& abbreviation)
{
    QStringList letters;
    bool hasLetter = false;
    for (qsizetype i = 0; i < abbreviation.size(); ++i) {
        QString letter = abbreviation.sliced(i, 1);
        const QChar c = abbreviation.at(i);
        if (c.isHighSurrogate() && i + 1 < abbreviation.size()
            && abbreviation.at(i + 1).isLowSurrogate()) {
            letter = abbreviation.sliced(i, 2);
            ++i;
        } else if (c.isSurrogate()) {
            // A lone half would make the whole pattern invalid for every other version too.
            letter = QString(QChar::ReplacementCharacter);
        }
        if (c != u'.' && !book_tables_detail::isSpace(c))
            hasLetter = true;
        letters.append(QRegularExpression::escape(letter));
    }
    return hasLetter ? letters.join(QStringLiteral("[.\\s]*")) : QString();
}

// Compiling the pattern of forty versions costs many times more than matching a line with it,
// and the installed versions seldom change between two lines: the pattern is still written from
// the versions passed on every call, but its compiled form is reused while the text is the same.
QRegularExpression compiledAbbreviationPattern(const QString& source)
{
    static QMutex mutex;
    static QString lastSource;
    static QRegularExpression last;
    const QMutexLocker lock(&mutex);
    if (source != lastSource) {
        last = QRegularExpression(source, QRegularExpression::CaseInsensitiveOption);
        last.optimize();
        lastSource = source;
    }
    return last;
}

// The words a preacher says around "verse N" when asking for that verse ("let's go back to
// verse five please", "verse twelve of that chapter", "now verse forty"). A line that holds any
// other word with its "verse N" is a reference the recogniser lost a part of ("for from the
// ships verse four" was "romans eight verse twenty eight"), not a verse to go to.
const char* const kGotoVerseWords[] = {"verse", "go", "going", "goes", "to", "lets", "let", "s",
    "us", "we", "ll", "will", "re", "are", "look", "looking", "at", "read", "reading", "see",
    "show", "me", "turn", "jump", "skip", "move", "come", "on", "over", "down", "up", "back",
    "ahead", "forward", "onto", "into", "now", "and", "then", "so", "ok", "okay", "alright",
    "right", "well", "um", "uh", "oh", "please", "again", "with", "together", "the", "that", "this",
    "same", "of", "in", "our", "your", "chapter", "there", "here", "bible", "bibles"};

const QSet<QString>& gotoVerseWords()
{
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char* word : kGotoVerseWords)
            set.insert(QString::fromLatin1(word));
        // A version named with the verse asks for it in that version.
        for (const SpokenVersionName& version : spokenVersionNames()) {
            for (const QString& word : QString::fromLatin1(version.name).split(QLatin1Char(' ')))
                set.insert(word);
        }
        return set;
    }();
    return words;
}

// Whether every word of the line but the verse's own number (said[numberFirst, numberEnd)) is
// one of a command's own words. The words after "define" are the word to define.
bool onlyCommandWordsBeside(const QStringList& said, qsizetype numberFirst, qsizetype numberEnd)
{
    const QSet<QString>& allowed = gotoVerseWords();
    for (qsizetype k = 0; k < said.size(); ++k) {
        if (k >= numberFirst && k < numberEnd)
            continue;
        if (k >= numberEnd && said.at(k) == u"define")
            return true;
        if (!allowed.contains(said.at(k)))
            return false;
    }
    return true;
}

bool isShortDigitRun(const QString& token)
{
    return !token.isEmpty() && token.size() <= 3
        && std::all_of(token.cbegin(), token.cend(), [](QChar c) { return c.isDigit(); });
}

// The number after the first "verse" that a number of one to three digits follows, read the way
// people say it ("verse twenty eight", "verse one hundred and five", "verse 16"); nothing when
// that number is 0 or above 999. A line that names a book or a chapter before that "verse" reads
// a reference aloud ("john chapter three verse sixteen"): it is for the reference detector, and
// as a command it would move to that verse of whatever chapter is shown. So does a number right
// before "verse": "from drama me six verse four" is a reference whose book was misheard, not a
// bare verse to go to. So is a line whose other words are not a command's own.
std::optional<int> spokenGotoVerse(const QString& text)
{
    if (!text.contains(QLatin1String("verse")))
        return std::nullopt;
    // The normalised line has single blanks and number words are replaced piece for piece, so
    // the words as said and as digits stand at the same places.
    const QStringList said = text.split(QLatin1Char(' '));
    const QStringList tokens = replaceNumberWords(text).split(QLatin1Char(' '));
    for (qsizetype i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens.at(i) != u"verse" || !isShortDigitRun(tokens.at(i + 1)))
            continue;
        for (qsizetype k = 0; k + 1 < i; ++k) {
            if (tokens.at(k) == u"chapter" && !spokenNumberReadings(tokens, k + 1).isEmpty())
                return std::nullopt;
        }
        if (SpokenReferenceDetector::namesBook(tokens.mid(0, i).join(QLatin1Char(' '))))
            return std::nullopt;
        if (i > 0 && (isShortDigitRun(said.at(i - 1)) || numberWords.contains(said.at(i - 1))))
            return std::nullopt;
        QList<SpokenNumber> readings = spokenNumberReadings(tokens, i + 1);
        // Digits stand as written ("verse 20 8" is verse 20): only number words join.
        const auto allSaid = [&said, i](int consumed) {
            return std::all_of(said.cbegin() + i + 1, said.cbegin() + i + 1 + consumed,
                [](const QString& word) { return word == u"and" || numberWords.contains(word); });
        };
        while (readings.size() > 1 && !allSaid(readings.last().consumed))
            readings.removeLast();
        if (readings.isEmpty() || readings.last().value > 999)
            return std::nullopt;
        if (!onlyCommandWordsBeside(said, i + 1, i + 1 + readings.last().consumed))
            return std::nullopt;
        return readings.last().value;
    }
    return std::nullopt;
}

std::optional<SermonCommand> spokenAbbreviation(
    const QString& text, const QStringList& versionAbbreviations)
{
    QStringList alternatives;
    for (const QString& abbreviation : versionAbbreviations) {
        const QString alternative = spelledOut(abbreviation);
        if (!alternative.isEmpty())
            alternatives.append(alternative);
    }
    if (alternatives.isEmpty())
        return std::nullopt;
    const QRegularExpression pattern = compiledAbbreviationPattern(
        QStringLiteral("\\b(") + alternatives.join(QLatin1Char('|')) + QStringLiteral(")\\b"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    QString abbreviation = m.captured(1);
    abbreviation.remove(patterns().dotsAndBlanks);
    return TranslationCommand {abbreviation.toUpper()};
}

} // namespace

QString SermonCommandClassifier::normalize(const QString& text)
{
    const QString lower = text.toLower();
    QString out;
    out.reserve(lower.size());
    bool pendingBlank = false;
    for (const QChar c : lower) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            if (pendingBlank && !out.isEmpty())
                out.append(QLatin1Char(' '));
            pendingBlank = false;
            out.append(c);
        } else {
            pendingBlank = true;
        }
    }
    return out;
}

SermonCommandClassifier::NamedPlace SermonCommandClassifier::placeNamedIn(const QString& line)
{
    NamedPlace named;
    const QString text = normalize(line);
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    named.book = SpokenReferenceDetector::lastBookNamed(words);
    // Number words are replaced piece for piece, so the words as said and as digits stand at the
    // same places.
    const QStringList tokens = replaceNumberWords(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString& word = tokens.at(i);
        const bool chapter = word == u"chapter" || word == u"chapters";
        if (chapter || word == u"verse" || word == u"verses") {
            const QList<SpokenNumber> readings = spokenNumberReadings(tokens, i + 1);
            if (!readings.isEmpty()) {
                (chapter ? named.chapter : named.verse) = readings.last().value;
                i += readings.last().consumed;
            }
            continue;
        }
        if (isShortDigitRun(word) || foldCompoundNumber(tokens, i))
            named.bareNumber = true;
    }
    return named;
}

std::optional<SermonCommand> SermonCommandClassifier::classify(
    const QString& line, const QStringList& versionAbbreviations) const
{
    const QString text = normalize(line);
    if (text.isEmpty())
        return std::nullopt;
    const Patterns& p = patterns();

    if (p.nextVerse.match(text).hasMatch() || p.bareNext.match(text).hasMatch())
        return NextVerseCommand {};
    if (p.previousVerse.match(text).hasMatch() || p.barePrevious.match(text).hasMatch())
        return PreviousVerseCommand {};

    if (const auto verse = spokenGotoVerse(text))
        return GotoVerseCommand {*verse};

    QRegularExpressionMatch define = p.defineByVerb.match(text);
    if (!define.hasMatch())
        define = p.defineByQuestion.match(text);
    if (define.hasMatch()) {
        const QString word = define.captured(1).trimmed();
        if (!word.isEmpty() && !p.stopWords.contains(word.toLower()))
            return DefineCommand {word};
    }

    for (const NamePattern& entry : p.versionNames) {
        if (entry.pattern.match(text).hasMatch())
            return TranslationCommand {entry.abbreviation};
    }

    return spokenAbbreviation(text, versionAbbreviations);
}
