#include "scripture/heard_reference.h"

#include "scripture/book_tables.h"
#include "scripture/verse_counts.h"

#include <QHash>
#include <algorithm>
#include <limits>
#include <vector>

namespace heard_reference {

bool isFiller(const QString& word);

namespace {

bool readsAs(
    const QStringList& words, const SpokenRefResult& found, const SpokenReferenceDetector& before)
{
    SpokenReferenceDetector probe = before; // the probe must not touch the real memory
    const std::optional<SpokenRefResult> again = probe.detect(words);
    return again && again->book == found.book && again->chapter == found.chapter
        && again->verse == found.verse && again->verseEnd == found.verseEnd
        && again->inferred == found.inferred;
}

bool sameWord(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

double doubtOf(const QList<double>& confidences, qsizetype at)
{
    // A word the recogniser gave no confidence for (one of a line cut short) is doubted wholly.
    if (at < 0 || at >= confidences.size())
        return 1.0;
    return 1.0 - std::clamp(confidences[at], 0.0, 1.0);
}

const QHash<QString, WordKind>& wordKinds()
{
    static const QHash<QString, WordKind> kinds = [] {
        QHash<QString, WordKind> table;
        for (const QString& book : bibleBooks) {
            for (const QString& part : book.toLower().split(QLatin1Char(' '))) {
                if (part != u"of" && !part.front().isDigit())
                    table.insert(part, WordKind::book);
            }
        }
        // Spoken forms of names beside the canonical ones.
        for (const char* spoken : {"psalm", "revelations", "proverb", "songs"})
            table.insert(QString::fromLatin1(spoken), WordKind::book);
        for (auto it = numberWords.cbegin(); it != numberWords.cend(); ++it)
            table.insert(it.key(), WordKind::number);
        for (const char* ordinal : {"first", "second", "third", "1st", "2nd", "3rd"})
            table.insert(QString::fromLatin1(ordinal), WordKind::bookNumber);
        for (const char* word : {"verse", "verses", "chapter", "chapters"})
            table.insert(QString::fromLatin1(word), WordKind::structure);
        for (const char* word : {"next", "previous"})
            table.insert(QString::fromLatin1(word), WordKind::step);
        return table;
    }();
    return kinds;
}

// Whether `heard`, the last word of an interim, is only the start of the word `said` the final
// heard in its place: the recogniser had heard part of the word ("six" of "sixteen", "three" of
// "thirty", "for" of "fourteen").
bool startOfTheWord(const QString& heard, const QString& said)
{
    static const QHash<QString, QStringList> numberStarts {
        {QStringLiteral("two"), {QStringLiteral("twelve"), QStringLiteral("twenty")}},
        {QStringLiteral("three"), {QStringLiteral("thirteen"), QStringLiteral("thirty")}},
        {QStringLiteral("four"), {QStringLiteral("fourteen"), QStringLiteral("forty")}},
        {QStringLiteral("five"), {QStringLiteral("fifteen"), QStringLiteral("fifty")}},
        {QStringLiteral("eight"), {QStringLiteral("eighteen"), QStringLiteral("eighty")}}};
    const QString lower = heard.toLower();
    // The start of a word heard its own way ("third" on its way to "thirteen"); a whole number
    // is no start of another ("seventy" is not "seventeen" begun).
    constexpr qsizetype kSharedStart = 4;
    const bool sharesItsStart = kindOf(lower) != WordKind::number && lower.size() >= kSharedStart
        && said.size() > kSharedStart
        && said.startsWith(lower.left(kSharedStart), Qt::CaseInsensitive)
        && lower != said.toLower();
    return (lower.size() < said.size() && said.startsWith(lower, Qt::CaseInsensitive))
        || sharesItsStart || numberStarts.value(lower).contains(said.toLower());
}

// Whether `number`, a number or a book's number as heard, sounds like `word`, one that decides
// nothing: what a recogniser hears one as, the other ("for" for "four", "when" for "one").
// Fillers a number may be heard as ("a" for "eight") are left out: beside another number they
// would let the number the final left out go unread ("twenty a" for "twenty eight").
bool soundsAlike(const QString& number, const QString& word)
{
    static const QHash<QString, QStringList> alike {
        {QStringLiteral("one"),
            {QStringLiteral("won"), QStringLiteral("when"), QStringLiteral("wan")}},
        {QStringLiteral("two"),
            {QStringLiteral("to"), QStringLiteral("too"), QStringLiteral("do")}},
        {QStringLiteral("three"),
            {QStringLiteral("free"), QStringLiteral("tree"), QStringLiteral("through")}},
        {QStringLiteral("four"),
            {QStringLiteral("for"), QStringLiteral("fore"), QStringLiteral("far"),
                QStringLiteral("or"), QStringLiteral("floor")}},
        {QStringLiteral("five"), {QStringLiteral("hive"), QStringLiteral("fife")}},
        {QStringLiteral("six"), {QStringLiteral("sick"), QStringLiteral("sicks")}},
        {QStringLiteral("seven"), {QStringLiteral("heaven")}},
        {QStringLiteral("eight"), {QStringLiteral("ate"), QStringLiteral("hate")}},
        {QStringLiteral("nine"), {QStringLiteral("mine"), QStringLiteral("nigh")}},
        {QStringLiteral("ten"),
            {QStringLiteral("then"), QStringLiteral("tin"), QStringLiteral("den")}},
        {QStringLiteral("eleven"), {QStringLiteral("leaven")}},
        {QStringLiteral("twenty"), {QStringLiteral("plenty")}},
        {QStringLiteral("first"), {QStringLiteral("fist"), QStringLiteral("thirst")}},
        {QStringLiteral("third"), {QStringLiteral("heard"), QStringLiteral("word")}}};
    return alike.value(number).contains(word.toLower());
}

// Past this many words of a shift between two readings (words one added or dropped before the
// other catches up), they are taken to say different things there: enough for any reading a
// recogniser gives, and it keeps the alignment linear in the words.
constexpr qsizetype kBand = 8;

// What it costs to read one word as another: nothing for the same word, little for a word of
// the same kind that starts alike ("sixty" for "sixteen", "police" for "please"), as much as
// leaving a word out for another of its kind, and more for a word of another kind ("first" is no
// reading of "john": the one heard it, the other left it out), but less than leaving out both.
constexpr int kLeftOut = 2;
// A word as the alignment compares it, read once: lower case, and its kind.
struct Compared {
    QString lower;
    WordKind kind = WordKind::other;
};

std::vector<Compared> compared(const QStringList& words, qsizetype from, qsizetype to)
{
    std::vector<Compared> out;
    out.reserve(size_t(std::max<qsizetype>(0, to - from)));
    for (qsizetype k = from; k < to; ++k)
        out.push_back({words[k].toLower(), kindOf(words[k])});
    return out;
}

int readAsCost(const Compared& said, const Compared& other)
{
    if (said.lower == other.lower)
        return 0;
    if (said.kind != other.kind)
        return 3;
    // Words that start alike ("sixty", "sixteen"; "two", "twelve") are one word heard two ways;
    // others of a kind ("one", "twelve") may as well be one word left out and another added.
    const bool alike = said.lower.size() >= 2 && other.lower.size() >= 2
        && said.lower[0] == other.lower[0] && said.lower[1] == other.lower[1];
    return alike ? 1 : 2;
}

// Every cheapest alignment of `said` and `other` by their shared words, each a word for a word,
// a word read as another, or a word one of them left out (see readAsCost).
// The shared start (and, for whole readings, the shared end) is taken as it stands and only the
// words between are aligned, within kBand words of the diagonal. An interim (`saidGoesOn`) ends
// where its words end, at any place of the said words as cheap as the cheapest: which of those
// it meant is not known, so each is an alignment, the furthest first.
// Where it is known how many of the said words had ended (`ended`) and begun (`begun`) when an
// interim was heard, it ends within those: it read every word that had ended, and no word had
// yet begun after the last that had. Words it has beyond the place it ends are its reading of
// the words begun there (the same audio), not words the said words left out.
QList<QList<AlignedStretch>> cheapestAlignments(const QStringList& said, const QStringList& other,
    bool saidGoesOn, qsizetype ended = -1, qsizetype begun = -1)
{
    const qsizetype n = said.size();
    const qsizetype m = other.size();
    qsizetype head = 0;
    while (head < n && head < m && sameWord(said[head], other[head]))
        ++head;
    qsizetype tail = 0;
    if (!saidGoesOn) {
        while (
            tail < n - head && tail < m - head && sameWord(said[n - 1 - tail], other[m - 1 - tail]))
            ++tail;
    }
    const qsizetype rows = saidGoesOn ? std::min(n - head, m - head + kBand) : n - head - tail;
    const qsizetype columns = m - head - tail;
    const qsizetype band = kBand + std::abs(rows - columns);
    const qsizetype width = 2 * band + 1;
    constexpr int kNone = std::numeric_limits<int>::max();
    // cost and the step that reached each cell: 0 start, 1 diagonal, 2 said word left out,
    // 3 other word added.
    std::vector<int> cost(size_t((rows + 1) * width), kNone);
    std::vector<char> step(size_t((rows + 1) * width), 0);
    const std::vector<Compared> saidWords = compared(said, head, head + rows);
    const std::vector<Compared> otherWords = compared(other, head, head + columns);
    const auto cell = [&](qsizetype i, qsizetype j) { return size_t(i * width + (j - i + band)); };
    const auto inBand = [&](qsizetype i, qsizetype j) {
        return i >= 0 && j >= 0 && i <= rows && j <= columns && std::abs(j - i) <= band;
    };
    cost[cell(0, 0)] = 0;
    for (qsizetype i = 0; i <= rows; ++i) {
        for (qsizetype j = std::max<qsizetype>(0, i - band); j <= std::min(columns, i + band);
             ++j) {
            if (i == 0 && j == 0)
                continue;
            int best = kNone;
            char how = 0;
            if (inBand(i - 1, j - 1) && cost[cell(i - 1, j - 1)] != kNone) {
                best = cost[cell(i - 1, j - 1)]
                    + readAsCost(saidWords[size_t(i - 1)], otherWords[size_t(j - 1)]);
                how = 1;
            }
            if (inBand(i - 1, j) && cost[cell(i - 1, j)] != kNone
                && cost[cell(i - 1, j)] + kLeftOut < best) {
                best = cost[cell(i - 1, j)] + kLeftOut;
                how = 2;
            }
            if (inBand(i, j - 1) && cost[cell(i, j - 1)] != kNone
                && cost[cell(i, j - 1)] + kLeftOut < best) {
                best = cost[cell(i, j - 1)] + kLeftOut;
                how = 3;
            }
            cost[cell(i, j)] = best;
            step[cell(i, j)] = how;
        }
    }
    QList<qsizetype> ends; // rows where the alignment ends, furthest first
    // Placed by time: the rows it may end at. Bounds the words it shares at the start, or the band,
    // cannot meet are no placing of it (the recogniser's times and words disagree).
    const bool timed = saidGoesOn && ended >= 0 && begun >= ended && begun <= n;
    const auto mayEnd = [&](qsizetype i) {
        if (!inBand(i, columns) || cost[cell(i, columns)] == kNone)
            return false;
        return !timed || (head + i >= ended && head + i <= begun);
    };
    const auto sharedUpTo = [&](qsizetype end) {
        qsizetype shared = 0;
        for (qsizetype i = end, j = columns; i > 0 || j > 0;) {
            const char how = step[cell(i, j)];
            if (how == 1 && saidWords[size_t(i - 1)].lower == otherWords[size_t(j - 1)].lower)
                ++shared;
            i -= how == 3 ? 0 : 1;
            j -= how == 2 ? 0 : 1;
        }
        return shared;
    };
    bool placed = false;
    for (qsizetype i = rows; timed && i >= 0 && !placed; --i)
        placed = mayEnd(i);
    if (placed) {
        // Nor is a place that leaves out words it shares with its final further on ("amen please
        // read john" heard before "please" began): it heard them, so they had been said. One word
        // may be shared by chance ("chapter eight" heard as "two" was said, "eight" to come).
        qsizetype mostShared = 0;
        qsizetype sharedPlaced = 0;
        for (qsizetype i = rows; i >= 0; --i) {
            if (!inBand(i, columns) || cost[cell(i, columns)] == kNone)
                continue;
            mostShared = std::max(mostShared, sharedUpTo(i));
            if (mayEnd(i))
                sharedPlaced = std::max(sharedPlaced, sharedUpTo(i));
        }
        placed = mostShared - sharedPlaced < 2;
    }
    const auto endsAt = [&](qsizetype i) {
        return placed ? mayEnd(i) : inBand(i, columns) && cost[cell(i, columns)] != kNone;
    };
    if (!saidGoesOn) {
        ends.append(rows);
    } else {
        int cheapest = kNone;
        for (qsizetype i = rows; i >= 0; --i) {
            if (endsAt(i))
                cheapest = std::min(cheapest, cost[cell(i, columns)]);
        }
        for (qsizetype i = rows; i >= 0; --i) {
            if (endsAt(i) && cost[cell(i, columns)] == cheapest)
                ends.append(i);
        }
        // Of places as cheap, those where the interim shares the most words with its final are
        // the likeliest ("turn to ephesians two" ended at the final's "two", not before
        // "chapter"); which of those it meant is not known.
        QList<qsizetype> shared;
        for (const qsizetype end : std::as_const(ends))
            shared.append(sharedUpTo(end));
        const qsizetype most
            = shared.isEmpty() ? 0 : *std::max_element(shared.cbegin(), shared.cend());
        QList<qsizetype> likeliest;
        for (qsizetype k = 0; k < ends.size(); ++k) {
            if (shared[k] == most)
                likeliest.append(ends[k]);
        }
        ends = likeliest;
    }
    QList<QList<AlignedStretch>> alignments;
    for (const qsizetype end : std::as_const(ends)) {
        // Word by word from the end back, then runs of differing words joined into one stretch.
        QList<AlignedStretch> middle;
        qsizetype i = end;
        qsizetype j = columns;
        while (i > 0 || j > 0) {
            const char how = step[cell(i, j)];
            const qsizetype di = how == 3 ? 0 : 1;
            const qsizetype dj = how == 2 ? 0 : 1;
            const bool same
                = how == 1 && saidWords[size_t(i - 1)].lower == otherWords[size_t(j - 1)].lower;
            AlignedStretch stretch {head + i - di, head + i, head + j - dj, head + j, same};
            if (!same && !middle.isEmpty() && !middle.first().same) {
                middle.first().saidBegin = stretch.saidBegin;
                middle.first().otherBegin = stretch.otherBegin;
            } else {
                middle.prepend(stretch);
            }
            i -= di;
            j -= dj;
        }
        // Placed by time, words it has beyond the place it ends lie over the words begun after it.
        // Its newest word, unless a number or a book's number, is too unsettled a guess to say
        // anything of the word being said (see stretchDoubt).
        if (placed && !middle.isEmpty() && !middle.last().same && !other.isEmpty()) {
            AlignedStretch& last = middle.last();
            const WordKind newest = kindOf(other.last());
            const qsizetype extra = (last.otherEnd - last.otherBegin)
                - (last.saidEnd - last.saidBegin)
                - (newest == WordKind::number || newest == WordKind::bookNumber ? 0 : 1);
            if (extra > 0) {
                last.saidEnd = std::max(last.saidEnd, std::min(begun, last.saidEnd + extra));
                last.overWordsBeingSaid = last.saidEnd > ended;
            }
        }
        if (placed) {
            for (AlignedStretch& stretch : middle) {
                stretch.placedByTime = true;
                stretch.wordBeingSaid = ended < begun ? ended : -1;
            }
        }
        QList<AlignedStretch> stretches;
        for (qsizetype k = 0; k < head; ++k)
            stretches.append({k, k + 1, k, k + 1, true});
        stretches.append(middle);
        for (qsizetype k = tail; k > 0; --k)
            stretches.append({n - k, n - k + 1, m - k, m - k + 1, true});
        alignments.append(stretches);
    }
    return alignments;
}

struct DecidingWord {
    QString word;
    WordKind kind = WordKind::other;
    qsizetype at = 0; // index into its own words
};

// A deciding word as what it says: "verses" is "verse", "16" is "sixteen", "1st" is "first".
QString sayingOf(const QString& word)
{
    static const QHash<QString, QString> same {{QStringLiteral("verses"), QStringLiteral("verse")},
        {QStringLiteral("chapters"), QStringLiteral("chapter")},
        {QStringLiteral("psalms"), QStringLiteral("psalm")},
        {QStringLiteral("1st"), QStringLiteral("first")},
        {QStringLiteral("2nd"), QStringLiteral("second")},
        {QStringLiteral("3rd"), QStringLiteral("third")}};
    const QString lower = word.toLower();
    if (const auto it = numberWords.constFind(lower); it != numberWords.cend())
        return *it;
    return same.value(lower, lower);
}

QList<DecidingWord> decidingWordsOf(const QStringList& words, qsizetype begin, qsizetype end)
{
    QList<DecidingWord> deciding;
    for (qsizetype k = begin; k < end; ++k) {
        if (const WordKind kind = kindOf(words[k]); kind != WordKind::other)
            deciding.append({sayingOf(words[k]), kind, k});
    }
    return deciding;
}

// The recogniser's doubt where one stretch of another reading says other deciding words than
// the final's words there (`said` from `saidBegin`, `first` its index in the words whose
// `confidences` are given). Each deciding word of the final's that the reading does not share is
// doubted by its own confidence, whether the reading heard another word of its kind there or
// nothing; a deciding word the reading has beyond those is doubted as below.
double stretchDoubt(const QStringList& said, const QList<double>& confidences, qsizetype first,
    const AlignedStretch& stretch, const QStringList& other, const QList<double>& posteriors,
    bool unfinishedLast, const QStringList& numberBefore)
{
    // How sure the recogniser was of the reading's own word at `at`: a reading it weighed word by
    // word contests no more than it heard its word, however unsure the final was of its own.
    const auto heardOf = [&](qsizetype at) {
        return posteriors.size() == other.size() && at >= 0 && at < posteriors.size()
            ? std::clamp(posteriors[at], 0.0, 1.0)
            : 1.0;
    };
    QList<DecidingWord> saidWords = decidingWordsOf(said, stretch.saidBegin, stretch.saidEnd);
    QList<DecidingWord> otherWords = decidingWordsOf(other, stretch.otherBegin, stretch.otherEnd);
    if (!numberBefore.isEmpty()) {
        // Numbers a reading hears right after the reference's own, where they cannot join it
        // into another number ("sixteen four" for "sixteen for", "five and six"), leave the
        // verse it names as it is; "twenty eight" for "twenty a" does not.
        QStringList heard;
        for (qsizetype k = stretch.otherBegin; k < stretch.otherEnd
             && (kindOf(other[k]) == WordKind::number || sameWord(other[k], QStringLiteral("and")));
             ++k)
            heard.append(other[k]);
        const auto digits = [](const QStringList& words) {
            QStringList tokens;
            for (const QString& word : words)
                tokens.append(numberWords.value(word.toLower(), word.toLower()));
            return tokens;
        };
        const QStringList alone = digits(numberBefore);
        const QStringList joined = alone + digits(heard);
        const QList<SpokenNumber> asSaid = spokenNumberReadings(alone, 0);
        const QList<SpokenNumber> asHeard = spokenNumberReadings(joined, 0);
        if (!heard.isEmpty() && !asSaid.isEmpty() && !asHeard.isEmpty()
            && asHeard.last() == asSaid.last()) {
            otherWords.removeIf([&](const DecidingWord& word) {
                return word.at < stretch.otherBegin + heard.size();
            });
        }
    }
    if (unfinishedLast && stretch.otherEnd == other.size()
        && stretch.otherEnd > stretch.otherBegin) {
        // The interim's last word may be one still being said: it and the word it starts are no
        // reading of each other. The newest word of an interim is the recogniser's least settled
        // guess ("philippians john" on its way to "philippians chapter", "turn to verse" to "turn
        // to first"): only a number or a book's number heard there is taken as heard.
        const QString& last = other[stretch.otherEnd - 1];
        if (const WordKind kind = kindOf(last);
            kind != WordKind::number && kind != WordKind::bookNumber) {
            otherWords.removeIf(
                [&](const DecidingWord& word) { return word.at == stretch.otherEnd - 1; });
            // Placed by time for a word that had ended, that guess was its reading of the word:
            // a number's own sound ("romans chapter a" once "eight" was said), "verse" or
            // "chapter" in any words ("thirteen her" once "verse" was) are that word, a guess not
            // taken. Anything else heard for a number or a book, or a deciding word for "verse"
            // ("philemon verse" where the final heard "thirteen"), stays a word heard otherwise.
            const qsizetype over = stretch.saidBegin;
            if (stretch.placedByTime && !stretch.overWordsBeingSaid
                && stretch.saidEnd - stretch.saidBegin == 1
                && stretch.otherEnd - stretch.otherBegin == 1
                && (stretch.wordBeingSaid < 0 || over < stretch.wordBeingSaid)) {
                const QString& ended = said[over];
                const WordKind endedKind = kindOf(ended);
                const bool itsSound = endedKind == WordKind::number
                    && (soundsAlike(ended.toLower(), last)
                        || (sameWord(ended, QStringLiteral("eight"))
                            && sameWord(last, QStringLiteral("a"))));
                const bool itsStructure = endedKind == WordKind::structure
                    && (kind == WordKind::other || sayingOf(last) == sayingOf(ended));
                if (itsSound || itsStructure)
                    saidWords.removeIf(
                        [over](const DecidingWord& word) { return word.at == over; });
            }
        }
        for (qsizetype k = stretch.saidBegin; k <= std::min(stretch.saidEnd, said.size() - 1);
             ++k) {
            // Placed by time, only the word being said when it was heard may be one it had
            // heard the start of: "three" heard after "thirty" ended, or before it began, is
            // "three".
            if (stretch.placedByTime && k != stretch.wordBeingSaid)
                continue;
            if (!startOfTheWord(last, said[k]))
                continue;
            saidWords.removeIf([k](const DecidingWord& word) { return word.at == k; });
            otherWords.removeIf(
                [&](const DecidingWord& word) { return word.at == stretch.otherEnd - 1; });
            break;
        }
    }
    // The longest run of deciding words the two share, in order, is no difference.
    const qsizetype a = saidWords.size();
    const qsizetype b = otherWords.size();
    std::vector<std::vector<int>> common(size_t(a + 1), std::vector<int>(size_t(b + 1), 0));
    for (qsizetype i = a - 1; i >= 0; --i) {
        for (qsizetype j = b - 1; j >= 0; --j)
            common[size_t(i)][size_t(j)] = saidWords[i].word == otherWords[j].word
                ? common[size_t(i + 1)][size_t(j + 1)] + 1
                : std::max(common[size_t(i + 1)][size_t(j)], common[size_t(i)][size_t(j + 1)]);
    }
    QList<DecidingWord> saidOnly;
    QList<DecidingWord> otherOnly;
    QList<qsizetype> sharedAt; // the reading's deciding words the final has too
    for (qsizetype i = 0, j = 0; i < a || j < b;) {
        if (i < a && j < b && saidWords[i].word == otherWords[j].word) {
            sharedAt.append(otherWords[j].at);
            ++i;
            ++j;
        } else if (j < b
            && (i == a || common[size_t(i)][size_t(j + 1)] >= common[size_t(i + 1)][size_t(j)])) {
            otherOnly.append(otherWords[j++]);
        } else {
            saidOnly.append(saidWords[i++]);
        }
    }
    if (saidOnly.isEmpty() && otherOnly.isEmpty())
        return 0;
    // How sure the recogniser was of the reading's words there, the deciding words it shares with
    // the final left out: "verses seventeen" for "verse sixteen" is as likely as its "seventeen",
    // however sure it was of "verses".
    // Where it has nothing but those there (it left a word out), those words' own.
    double stretchHeard = -1;
    for (qsizetype k = stretch.otherBegin; k < stretch.otherEnd; ++k) {
        if (!sharedAt.contains(k))
            stretchHeard = std::max(stretchHeard, heardOf(k));
    }
    if (stretchHeard < 0) {
        for (qsizetype k = stretch.otherBegin; k < stretch.otherEnd; ++k)
            stretchHeard = std::max(stretchHeard, heardOf(k));
    }
    double doubt = 0;
    // A word of the final's the reading hears otherwise is doubted no more than the reading's
    // words there were heard; one the reading leaves out, by the final's doubt alone.
    for (const DecidingWord& word : std::as_const(saidOnly))
        doubt = std::max(doubt,
            stretchHeard >= 0 ? std::min(doubtOf(confidences, first + word.at), stretchHeard)
                              : doubtOf(confidences, first + word.at));
    // Each deciding word the reading has in the place of one of the final's of its kind is that
    // word heard otherwise (weighed above). One more than those is a word the final left out:
    // heard in the place of words that decide nothing ("four" for "for"), their doubt; else
    // ("ten four" for "fourteen", "two sixteen" for "sixteen") no confidence weighs it.
    QHash<int, qsizetype> inPlaceOf;
    QHash<int, double> heardOtherwise; // the final's doubt in its words of each kind read otherwise
    for (const DecidingWord& word : std::as_const(saidOnly)) {
        ++inPlaceOf[int(word.kind)];
        heardOtherwise[int(word.kind)]
            = std::max(heardOtherwise.value(int(word.kind)), doubtOf(confidences, first + word.at));
    }
    double undecidingWords = -1;
    for (qsizetype k = stretch.saidBegin; k < stretch.saidEnd; ++k) {
        if (kindOf(said[k]) == WordKind::other)
            undecidingWords = std::max(undecidingWords, doubtOf(confidences, first + k));
    }
    // A number or a book's number heard for words that decide nothing is those words heard
    // otherwise only where it sounds like one of them ("four" for "for", "two" for "to"); else
    // ("eight" for "and") it is a number the final left out. A book, a step, "verse" or
    // "chapter" heard there is those words heard otherwise.
    // Numbers after a book heard there are that book's ("amen" heard as "and then isaiah one
    // one"): the book is what is weighed.
    // Elsewhere a number changes no place ("seven" for "said in" before "john"): only one that
    // may be a book's own number, or that follows a number, may be one the final left out.
    static const QStringList bookNumbers {QStringLiteral("one"), QStringLiteral("two"),
        QStringLiteral("three"), QStringLiteral("first"), QStringLiteral("second"),
        QStringLiteral("third")};
    const auto isASaidWordHeardOtherwise = [&](const DecidingWord& added) {
        if (added.kind != WordKind::number && added.kind != WordKind::bookNumber)
            return true;
        for (qsizetype k = stretch.otherBegin; k < added.at; ++k) {
            if (kindOf(other[k]) == WordKind::book)
                return true;
        }
        const QString heard = other[added.at].toLower();
        const bool afterANumber = (added.at > 0 && kindOf(other[added.at - 1]) == WordKind::number)
            || (stretch.saidBegin > 0 && kindOf(said[stretch.saidBegin - 1]) == WordKind::number);
        if (!afterANumber && !bookNumbers.contains(heard))
            return true;
        for (qsizetype k = stretch.saidBegin; k < stretch.saidEnd; ++k) {
            if (kindOf(said[k]) == WordKind::other && soundsAlike(heard, said[k]))
                return true;
        }
        return false;
    };
    // A book's name heard right before the final's own ("isaiah ephesians chapter two") is not
    // the book read: the name after it is.
    const bool bookFollows = stretch.saidEnd < said.size()
        && kindOf(said[stretch.saidEnd]) == WordKind::book && stretch.otherEnd < other.size()
        && sameWord(other[stretch.otherEnd], said[stretch.saidEnd]);
    // An interim's newest words heard over words still being said are its guess at those words,
    // whatever their kind ("two" while "chapter" was said): the final's doubt in them weighs it.
    // Not where one of them is a book's name: a number heard as it began may be the book's own,
    // which the final left out ("first" while "john" was said).
    double beingSaid = -1;
    bool decidingBeingSaid = false;
    if (stretch.overWordsBeingSaid) {
        for (qsizetype k = stretch.saidBegin; k < stretch.saidEnd && beingSaid < 2; ++k) {
            decidingBeingSaid = decidingBeingSaid || kindOf(said[k]) != WordKind::other;
            beingSaid = kindOf(said[k]) == WordKind::book
                ? 2
                : std::max(beingSaid, doubtOf(confidences, first + k));
        }
        if (beingSaid > 1)
            beingSaid = -1;
    }
    for (const DecidingWord& added : std::as_const(otherOnly)) {
        if (inPlaceOf.value(int(added.kind)) > 0) {
            --inPlaceOf[int(added.kind)];
            continue;
        }
        if (added.kind == WordKind::book && bookFollows && added.at == stretch.otherEnd - 1)
            continue;
        // More deciding words than the final has there ("four eighteen" for "fourteen", "romans
        // three" for "verse") are its deciding words there heard otherwise: as doubted as the
        // final was of those. Beside words the final shares they are words it may have left out.
        // A book's number where the final has a book may be that book's own, which it left out.
        const bool ownNumberOfABook = added.kind == WordKind::bookNumber
            && heardOtherwise.contains(int(WordKind::book)) && heardOtherwise.size() == 1;
        if (!heardOtherwise.isEmpty() && !ownNumberOfABook) {
            double otherwise = 0;
            for (const double wordDoubt : std::as_const(heardOtherwise))
                otherwise = std::max(otherwise, wordDoubt);
            doubt = std::max(doubt, std::min(otherwise, heardOf(added.at)));
            continue;
        }
        const bool alike = isASaidWordHeardOtherwise(added);
        if (beingSaid >= 0 && (decidingBeingSaid || alike))
            doubt = std::max(doubt, std::min(beingSaid, heardOf(added.at)));
        else
            doubt = std::max(doubt,
                std::min(undecidingWords >= 0 && alike ? undecidingWords : 1.0, heardOf(added.at)));
    }
    return doubt;
}

QStringList wholeNumberEnding(const QStringList& words, WordSpan span);

// The whole spoken number the span ends with ("twenty eight", "one hundred and five"), where it
// is a verse (a number or "verse" comes before it after the book's name), or none: after a chapter
// named alone ("john one | six") another number names the verse.
QStringList numberEnding(const QStringList& words, WordSpan span)
{
    const QStringList verse = wholeNumberEnding(words, span);
    const qsizetype before = span.last - verse.size();
    if (verse.isEmpty() || before < span.first)
        return {};
    const WordKind kind = kindOf(words[before]);
    if (kind == WordKind::structure || (kind == WordKind::number && before - 1 >= span.first))
        return verse;
    return {};
}

// The whole spoken number the span ends with, or none.
QStringList wholeNumberEnding(const QStringList& words, WordSpan span)
{
    QStringList longest;
    QStringList tokens;
    for (qsizetype k = span.last; k >= std::max<qsizetype>(span.first, 0); --k) {
        const QString& word = words[k];
        if (kindOf(word) != WordKind::number && !sameWord(word, QStringLiteral("and")))
            break;
        tokens.prepend(numberWords.value(word.toLower(), word.toLower()));
        const QList<SpokenNumber> readings = spokenNumberReadings(tokens, 0);
        if (!readings.isEmpty() && readings.last().consumed == tokens.size())
            longest = words.mid(k, span.last - k + 1);
    }
    return longest;
}

} // namespace

WordKind kindOf(const QString& word)
{
    if (word.isEmpty())
        return WordKind::other;
    if (std::all_of(word.cbegin(), word.cend(), [](QChar c) { return c.isDigit(); }))
        return WordKind::number;
    return wordKinds().value(word.toLower(), WordKind::other);
}

QList<AlignedStretch> alignWords(const QStringList& said, const QStringList& other, bool saidGoesOn,
    qsizetype wordsEnded, qsizetype wordsBegun)
{
    return cheapestAlignments(said, other, saidGoesOn, wordsEnded, wordsBegun).first();
}

QList<QList<AlignedStretch>> everyAlignment(const QStringList& said, const QStringList& other,
    bool saidGoesOn, qsizetype wordsEnded, qsizetype wordsBegun)
{
    return cheapestAlignments(said, other, saidGoesOn, wordsEnded, wordsBegun);
}

std::optional<OtherReading> readingFrom(
    const QStringList& said, const OtherReading& reading, qsizetype from)
{
    const qsizetype first = std::clamp<qsizetype>(reading.first, 0, said.size());
    const qsizetype last = std::clamp<qsizetype>(reading.last, first - 1, said.size() - 1);
    if (last < from)
        return std::nullopt;
    if (first >= from) {
        OtherReading kept = reading;
        kept.first = first - from;
        kept.last = last - from;
        return kept;
    }
    // The reading's words from the first that reads a word at or after `from` on; a stretch read
    // otherwise across `from` goes whole with the later words, where it may decide.
    const QStringList covered = said.mid(first, last - first + 1);
    const QList<AlignedStretch> stretches = cheapestAlignments(
        covered, reading.words, reading.interim, reading.wordsEnded, reading.wordsBegun)
                                                .first();
    const qsizetype local = from - first;
    std::optional<qsizetype> start;
    for (const AlignedStretch& stretch : stretches) {
        if (stretch.saidEnd > local
            || (stretch.saidBegin == stretch.saidEnd && stretch.saidBegin >= local)) {
            start = stretch.otherBegin;
            break;
        }
    }
    if (!start && reading.interim)
        return std::nullopt; // the interim had not reached those words
    OtherReading kept = reading;
    kept.first = 0;
    kept.last = last - from;
    kept.words = reading.words.mid(start.value_or(reading.words.size()));
    kept.posteriors = reading.posteriors.size() == reading.words.size()
        ? reading.posteriors.mid(start.value_or(reading.words.size()))
        : QList<double>();
    // Counted from the words it now starts at.
    if (kept.wordsEnded >= 0)
        kept.wordsEnded = std::max<qsizetype>(0, reading.wordsEnded - local);
    if (kept.wordsBegun >= 0)
        kept.wordsBegun = std::max<qsizetype>(0, reading.wordsBegun - local);
    return kept;
}

namespace {

// The spoken number a reading leaves unread right after the span ("| verse five", "| and six",
// "| the seven"), if one starts within a few words of it.
std::optional<int> numberAfter(const QStringList& words, WordSpan span)
{
    for (qsizetype k = span.last + 1; k < words.size() && k <= span.last + 3; ++k) {
        if (kindOf(words[k]) == WordKind::number) {
            QStringList tokens;
            for (qsizetype n = k; n < words.size() && n < k + 4; ++n)
                tokens.append(numberWords.value(words[n].toLower(), words[n].toLower()));
            const QList<SpokenNumber> readings = spokenNumberReadings(tokens, 0);
            if (readings.isEmpty())
                return std::nullopt;
            return readings.last().value;
        }
        if (kindOf(words[k]) != WordKind::structure && !isFiller(words[k])
            && !sameWord(words[k], QStringLiteral("and")))
            return std::nullopt;
    }
    return std::nullopt;
}

// The numbered book a number right before the span makes of `book` ("third" before "john": 3
// John), where the Bible has one.
std::optional<QString> numberedBookBefore(
    const QStringList& words, WordSpan span, const QString& book)
{
    if (!bookNumberLeftUnread(words, span))
        return std::nullopt;
    static const QHash<QString, int> numbers {{QStringLiteral("first"), 1},
        {QStringLiteral("1st"), 1}, {QStringLiteral("one"), 1}, {QStringLiteral("1"), 1},
        {QStringLiteral("second"), 2}, {QStringLiteral("2nd"), 2}, {QStringLiteral("two"), 2},
        {QStringLiteral("2"), 2}, {QStringLiteral("third"), 3}, {QStringLiteral("3rd"), 3},
        {QStringLiteral("three"), 3}, {QStringLiteral("3"), 3}};
    for (qsizetype k = span.first - 1; k >= std::max<qsizetype>(0, span.first - 2); --k) {
        if (const auto it = numbers.constFind(words[k].toLower()); it != numbers.cend()) {
            const QString numbered = QStringLiteral("%1 %2").arg(*it).arg(book);
            return bibleBooks.contains(numbered) ? std::optional(numbered) : std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

QList<int> numbersIn(const QStringList& words)
{
    QStringList tokens;
    for (const QString& word : words)
        tokens.append(numberWords.value(word.toLower(), word.toLower()));
    QList<int> numbers;
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        if (kindOf(words[k]) != WordKind::number)
            continue;
        for (const SpokenNumber& number : spokenNumberReadings(tokens, k)) {
            if (!numbers.contains(number.value))
                numbers.append(number.value);
        }
    }
    return numbers;
}

QList<QStringList> placeReadings(const QStringList& heard, bool cutShort)
{
    QStringList words;
    for (const QString& word : heard) {
        if (!isFiller(word))
            words.append(word);
    }
    QList<QStringList> readings {words};
    // "And" joins numbers ("one hundred and five") as often as it is a filler between them ("verse
    // and thirteen"): both are read.
    if (QStringList joined = words; joined.removeAll(QStringLiteral("and")) > 0)
        readings.append(joined);
    // Only a number, "verse" or "chapter", or a book's name goes on as a number.
    if (!cutShort || words.isEmpty()
        || (kindOf(words.last()) != WordKind::number && kindOf(words.last()) != WordKind::structure
            && kindOf(words.last()) != WordKind::book))
        return readings;
    for (const char* ending :
        {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "hundred"})
        readings.append(words + QStringList {QString::fromLatin1(ending)});
    return readings;
}

bool namesAnotherPlace(const QStringList& heard, bool cutShort, const SpokenRefResult& place,
    const SpokenReferenceDetector& before)
{
    const auto another = [&](const QStringList& words) {
        SpokenReferenceDetector probe = before; // the probe must not touch the real memory
        const std::optional<SpokenRefResult> named = probe.detect(words);
        if (!named)
            return false;
        // Cut short on the final's own chapter with no verse, it had not heard the verse yet, or
        // heard no number for it: that names no other verse.
        if (cutShort && !named->verse && named->book == place.book
            && named->chapter == place.chapter)
            return false;
        const auto elsewhere = [&](const QString& book, int chapter, std::optional<int> verse) {
            return verse_counts::exists(book, chapter, verse)
                && (book != place.book || chapter != place.chapter || verse != place.verse);
        };
        // The final's own chapter read with no verse, where a number follows right after that
        // the reading could not read as a verse ("three where sixty", "two verse they eight"):
        // it heard the verse's number and named none, so no other verse. One that leaves the
        // number out ("isaiah thirty three verse amen") names the chapter alone.
        if (!named->verse && place.verse && named->book == place.book
            && named->chapter == place.chapter) {
            if (const std::optional<WordSpan> span = spanOf(words, *named, before)) {
                constexpr qsizetype kVerseWithin = 3;
                bool numberHeard = false;
                for (qsizetype k = span->last + 1;
                     k < words.size() && k <= span->last + kVerseWithin && !numberHeard; ++k)
                    numberHeard = kindOf(words[k]) == WordKind::number;
                if (numberHeard) {
                    const QList<int> heardAfter
                        = numbersIn(words.mid(span->last + 1, kVerseWithin + 1));
                    return std::any_of(heardAfter.cbegin(), heardAfter.cend(),
                        [&](int verse) { return elsewhere(named->book, named->chapter, verse); });
                }
            }
        }
        if (elsewhere(named->book, named->chapter, named->verse))
            return true;
        // What a whole reading leaves unread beside the numbers it read may be the place it
        // names: a verse after them ("three john one | six": 3 John 1:6, "isaiah fifteen three |
        // verse five": Isaiah 15:5), a book's number before the name ("third | john").
        const std::optional<WordSpan> span
            = cutShort ? std::nullopt : spanOf(words, *named, before);
        if (!span)
            return false;
        if (const std::optional<int> after = numberAfter(words, *span);
            after && elsewhere(named->book, named->chapter, *after))
            return true;
        if (const std::optional<QString> numbered = numberedBookBefore(words, *span, named->book))
            return elsewhere(*numbered, named->chapter, named->verse);
        return false;
    };
    // Numbers heard without a book ("is a fifty" on its way to "isaiah thirty three") are the
    // book's the final names, and a verse without a chapter ("verse sixty eight") its chapter's.
    const auto withBookHeard = [&](const QStringList& words) -> std::optional<QStringList> {
        if (SpokenReferenceDetector::lastBookNamed(words))
            return std::nullopt;
        const auto number = std::find_if(words.cbegin(), words.cend(),
            [](const QString& word) { return kindOf(word) == WordKind::number; });
        if (number == words.cend())
            return std::nullopt;
        auto from = number;
        if (from != words.cbegin() && kindOf(*(from - 1)) == WordKind::structure)
            --from;
        QStringList filled = place.book.toLower().split(QLatin1Char(' '));
        if (sayingOf(*from) == u"verse")
            filled.append(QString::number(place.chapter));
        return filled + QStringList(from, words.cend());
    };
    const QList<QStringList> readings = placeReadings(heard, cutShort);
    return std::any_of(readings.cbegin(), readings.cend(), [&](const QStringList& words) {
        if (another(words))
            return true;
        const std::optional<QStringList> filled = withBookHeard(words);
        return filled && another(*filled);
    });
}

QStringList heardThrough(const QStringList& words, const OtherReading& reading, qsizetype first,
    qsizetype last, qsizetype through)
{
    QStringList heard = words.mid(0, first);
    if (through >= last) {
        heard += reading.words;
        if (!reading.interim)
            heard += words.mid(last + 1, through - last);
        return heard;
    }
    // The reading's words up to those it has for the final's word `through`.
    const QStringList said = words.mid(first, last - first + 1);
    const qsizetype local = through - first;
    qsizetype cut = reading.words.size();
    const QList<AlignedStretch> stretches = cheapestAlignments(
        said, reading.words, reading.interim, reading.wordsEnded, reading.wordsBegun)
                                                .first();
    for (const AlignedStretch& stretch : stretches) {
        if (stretch.saidEnd > local) {
            cut = stretch.same ? stretch.otherBegin + (local - stretch.saidBegin) + 1
                               : stretch.otherEnd;
            break;
        }
    }
    return heard + reading.words.mid(0, cut);
}

double contest(const QStringList& words, const QList<double>& confidences, WordSpan span,
    const QList<OtherReading>& others, const OtherPlace& otherPlace)
{
    // The deciding words of a reference may be heard right beside it: a book's number before
    // its name ("first" before "john", or a word of the recogniser's own between: "first a
    // john"), a verse after it ("isaiah fifteen | verse five").
    constexpr qsizetype kBefore = 2;
    constexpr qsizetype kAfter = 2;
    if (words.isEmpty() || span.last < span.first)
        return 0;
    const qsizetype from = span.first - kBefore;
    const qsizetype to = span.last + kAfter; // both included
    double strongest = 0;
    for (const OtherReading& other : others) {
        const qsizetype first = std::clamp<qsizetype>(other.first, 0, words.size());
        const qsizetype last = std::clamp<qsizetype>(other.last, first - 1, words.size() - 1);
        if (last < from || first > to + 1)
            continue;
        const QStringList said = words.mid(first, last - first + 1);
        double readingDoubt = 0;
        // Words heard for a number name no place as they stand, yet may be one (see below).
        double wordsForANumber = 0;
        // Where an interim may have ended in more than one place, the place that doubts counts.
        for (const QList<AlignedStretch>& alignment : cheapestAlignments(
                 said, other.words, other.interim, other.wordsEnded, other.wordsBegun)) {
            QList<std::pair<qsizetype, double>> differing; // stretch, doubt
            for (qsizetype i = 0; i < alignment.size(); ++i) {
                const AlignedStretch& stretch = alignment[i];
                if (stretch.same)
                    continue;
                const qsizetype begin = first + stretch.saidBegin;
                const qsizetype end = first + stretch.saidEnd;
                const bool touches = begin < end ? (begin <= to && end - 1 >= from)
                                                 : (begin >= from && begin <= to + 1);
                if (!touches)
                    continue;
                // The reference's last number, where the stretch starts right after it.
                const QStringList numberBefore
                    = begin == span.last + 1 ? numberEnding(words, span) : QStringList();
                const double differs = stretchDoubt(said, confidences, first, stretch, other.words,
                    other.posteriors, other.interim, numberBefore);
                if (differs > 0)
                    differing.append({i, differs});
                // Words that are no filler heard between a book or "chapter" and the chapter's
                // number ("chapter the new three" for "chapter three", which was "fifty three")
                // may be the chapter's tens heard as words: the reading does not say the same
                // place. Elsewhere in a reference ("verse i four") such a word names nothing.
                if (differs == 0 && begin > span.first && begin <= span.last && end <= span.last
                    && !other.interim) {
                    const WordKind before = kindOf(words[begin - 1]);
                    const bool beforeChapterNumber = kindOf(words[end]) == WordKind::number
                        && (before == WordKind::book
                            || sameWord(words[begin - 1], QStringLiteral("chapter")));
                    bool heardWords = false;
                    for (qsizetype k = stretch.otherBegin; k < stretch.otherEnd; ++k)
                        heardWords = heardWords
                            || (kindOf(other.words[k]) == WordKind::other
                                && !isFiller(other.words[k])
                                && !sameWord(other.words[k], QStringLiteral("and"))
                                && !sameWord(other.words[k], QStringLiteral("to")));
                    if (beforeChapterNumber && heardWords) {
                        double doubt = begin == end ? 1.0 : 0.0;
                        for (qsizetype k = begin; k < end; ++k)
                            doubt = std::max(doubt, doubtOf(confidences, k));
                        // Not weighed by what the recogniser gave those words: it weighs them
                        // as the words they are, which is no weight for the number they may be
                        // ("the new" for "fifty" heard at 0.00 each, with "three" at 1.00).
                        wordsForANumber = std::max(wordsForANumber, doubt);
                    }
                }
            }
            if (!otherPlace) {
                for (const auto& [stretch, doubt] : std::as_const(differing))
                    readingDoubt = std::max(readingDoubt, doubt);
                continue;
            }
            // Only a hearing that could be another place the Bible has is a second candidate: one
            // that names nothing, a place there is not, or the final's own place in other words
            // ("verses", "one john") tells nothing about which verse was said. Each difference is
            // judged by the place it makes of the final's words, and all of them together by the
            // place they make, as likely as the least likely of them.
            const auto anotherPlaceWith = [&](const QList<qsizetype>& taken) {
                QStringList heard = words.mid(0, first);
                const qsizetype through = to - first;
                for (qsizetype i = 0; i < alignment.size(); ++i) {
                    const AlignedStretch& stretch = alignment[i];
                    heard += stretch.same || taken.contains(i)
                        ? other.words.mid(stretch.otherBegin, stretch.otherEnd - stretch.otherBegin)
                        : said.mid(stretch.saidBegin, stretch.saidEnd - stretch.saidBegin);
                    if (stretch.saidEnd > through)
                        break;
                }
                if (!other.interim) {
                    if (to > last)
                        heard += words.mid(last + 1, to - last);
                    return otherPlace(heard, false);
                }
                if (otherPlace(heard, true))
                    return true;
                // An interim could also go on as the final did from where it stopped ("first" on
                // its way to "john chapter three verse nine": 1 John 3:9), its newest words the
                // start of the final's there or words of their own.
                if (alignment.isEmpty())
                    return false;
                for (const qsizetype stop :
                    {alignment.last().saidEnd, alignment.last().saidBegin}) {
                    const qsizetype at = first + stop;
                    if (at <= to && at < words.size()
                        && otherPlace(heard + words.mid(at, to - at + 1), false))
                        return true;
                }
                return false;
            };
            double together = differing.isEmpty() ? 0 : 1.0;
            QList<qsizetype> all;
            for (const auto& [stretch, doubt] : std::as_const(differing)) {
                together = std::min(together, doubt);
                all.append(stretch);
                if (doubt > readingDoubt && doubt > strongest && anotherPlaceWith({stretch}))
                    readingDoubt = doubt;
            }
            if (differing.size() > 1 && together > readingDoubt && together > strongest
                && anotherPlaceWith(all))
                readingDoubt = together;
        }
        strongest = std::max({strongest, readingDoubt, wordsForANumber});
    }
    return strongest;
}

std::optional<WordSpan> spanOf(
    const QStringList& words, const SpokenRefResult& found, const SpokenReferenceDetector& before)
{
    // The reference ends where the words from there on all read as it: the same place named
    // earlier in the words ("john three ... now john chapter three") is not the one read. Within
    // those words, the shortest tail that still reads as it starts at its first.
    std::optional<qsizetype> last;
    for (qsizetype end = words.size(); end >= 1; --end) {
        if (!readsAs(words.mid(0, end), found, before))
            break;
        last = end - 1;
    }
    if (!last)
        return std::nullopt;
    qsizetype first = 0;
    for (qsizetype start = *last; start > 0; --start) {
        if (readsAs(words.mid(start, *last - start + 1), found, before)) {
            first = start;
            break;
        }
    }
    return WordSpan {first, *last};
}

double spanConfidence(const QList<double>& confidences, WordSpan span)
{
    double lowest = 1.0;
    for (qsizetype i = std::max<qsizetype>(0, span.first); i <= span.last && i < confidences.size();
         ++i)
        lowest = std::min(lowest, confidences[i]);
    return std::clamp(lowest, 0.0, 1.0);
}

// Words a recogniser puts between the words of a reference ("sixteen twenty a four", "first it
// john") that say nothing of it.
bool isFiller(const QString& word)
{
    static const QStringList fillers {QStringLiteral("a"), QStringLiteral("the"),
        QStringLiteral("it"), QStringLiteral("if"), QStringLiteral("uh"), QStringLiteral("um")};
    return fillers.contains(word, Qt::CaseInsensitive);
}

bool verseLeftUnread(const QStringList& words, WordSpan span)
{
    QStringList after = words.mid(span.last + 1);
    // A tens number may still go on a few words later ("twenty and seven", "twenty passage
    // three"): the recogniser put words of its own inside it.
    static const QStringList tens {QStringLiteral("twenty"), QStringLiteral("thirty"),
        QStringLiteral("forty"), QStringLiteral("fifty"), QStringLiteral("sixty"),
        QStringLiteral("seventy"), QStringLiteral("eighty"), QStringLiteral("ninety")};
    static const QStringList units {QStringLiteral("one"), QStringLiteral("two"),
        QStringLiteral("three"), QStringLiteral("four"), QStringLiteral("five"),
        QStringLiteral("six"), QStringLiteral("seven"), QStringLiteral("eight"),
        QStringLiteral("nine")};
    // A unit heard as its sound-alike ("twenty it for") only right after a word of its own.
    static const QStringList soundsLikeAUnit {QStringLiteral("won"), QStringLiteral("to"),
        QStringLiteral("too"), QStringLiteral("for"), QStringLiteral("ate")};
    constexpr qsizetype kUnitWithin = 3;
    constexpr qsizetype kSoundAlikeWithin = 2;
    if (span.last >= 0 && span.last < words.size()
        && tens.contains(words[span.last], Qt::CaseInsensitive)) {
        for (qsizetype k = 0; k < std::min(kUnitWithin, after.size()); ++k) {
            if (units.contains(after[k], Qt::CaseInsensitive)
                || (k > 0 && k < kSoundAlikeWithin && isFiller(after[k - 1])
                    && soundsLikeAUnit.contains(after[k], Qt::CaseInsensitive)))
                return true;
        }
    }
    // A range the detector read is part of the span: a number after "and" or "to" that it left
    // is one it could not read. So is one a word or two of the recogniser's own stand before
    // ("jude one ye ten", "jude one praise verse twelve", "philemon one it it seventeen"), and
    // one after "verse" and such words ("verse it three").
    constexpr qsizetype kWordsBetween = 2;
    const auto skipOwnWords = [&after] {
        for (qsizetype k = 0;
             k < kWordsBetween && !after.isEmpty() && kindOf(after.first()) == WordKind::other
             && !SpokenReferenceDetector::startsWithNumber(after);
             ++k)
            after.removeFirst();
    };
    skipOwnWords();
    if (SpokenReferenceDetector::startsWithVerseNumber(after)
        || SpokenReferenceDetector::startsWithNumber(after))
        return true;
    if (after.isEmpty() || kindOf(after.first()) != WordKind::structure)
        return false;
    after.removeFirst();
    skipOwnWords();
    return SpokenReferenceDetector::startsWithNumber(after);
}

std::optional<NamedAgain> namedAgain(const QStringList& words, const QList<double>& confidences,
    const QString& book, int chapter, int verse, qsizetype windowWords)
{
    // How far a number can still go on after a run ends: "one hundred | and nineteen".
    constexpr qsizetype kNumberGoesOn = 3;
    const SpokenReferenceDetector fresh;
    const auto readingAt = [&](qsizetype end) {
        const qsizetype start = std::max<qsizetype>(0, end - windowWords);
        SpokenReferenceDetector reader = fresh;
        return reader.detect(words.mid(start, end - start));
    };
    std::optional<NamedAgain> surest;
    for (qsizetype end = 1; end <= words.size(); ++end) {
        const std::optional<SpokenRefResult> found = readingAt(end);
        if (!found || found->inferred || found->book != book || found->chapter != chapter
            || found->verse != verse)
            continue;
        bool goesOn = false;
        for (qsizetype more = end + 1;
             more <= std::min(words.size(), end + kNumberGoesOn) && !goesOn; ++more) {
            const std::optional<SpokenRefResult> longer = readingAt(more);
            goesOn = longer && longer->book == found->book
                && (longer->chapter != found->chapter || longer->verse != found->verse
                    || longer->verseEnd != found->verseEnd);
        }
        if (goesOn)
            continue;
        const qsizetype start = std::max<qsizetype>(0, end - windowWords);
        const QStringList run = words.mid(start, end - start);
        const std::optional<WordSpan> span = spanOf(run, *found, fresh);
        if (!span)
            continue;
        const double heard = spanConfidence(confidences.mid(start, end - start), *span);
        if (!surest || heard > surest->heard)
            surest = NamedAgain {*found, heard, {start + span->first, start + span->last}};
    }
    return surest;
}

bool bookNumberLeftUnread(const QStringList& words, WordSpan span)
{
    if (span.first <= 0 || span.first >= words.size()
        || kindOf(words[span.first]) != WordKind::book)
        return false;
    static const QStringList bookNumbers {QStringLiteral("one"), QStringLiteral("two"),
        QStringLiteral("three"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    // A word or two of the recogniser's own may stand between ("first it john", "third praise
    // praise john"); one only, after a bare number.
    for (qsizetype before = span.first - 1; before >= std::max<qsizetype>(0, span.first - 3);
         --before) {
        if (kindOf(words[before]) == WordKind::bookNumber)
            return true;
        // A bare "three" two words back is as often the end of what came before ("john three
        // sixteen | romans eight", "chapter three | the john"): only where nothing before it
        // could have been read with it ("three our john", "this one it john").
        if (before >= span.first - 2 && bookNumbers.contains(words[before], Qt::CaseInsensitive)
            && (before == span.first - 1 || before == 0
                || kindOf(words[before - 1]) == WordKind::other))
            return true;
        if (kindOf(words[before]) != WordKind::other)
            return false;
    }
    return false;
}

bool readsTwoWays(const QStringList& words, WordSpan span, const SpokenRefResult& found,
    const SpokenReferenceDetector& before)
{
    static const QStringList numberOrNot {
        QStringLiteral("to"), QStringLiteral("too"), QStringLiteral("for")};
    for (qsizetype k = std::max<qsizetype>(span.first, 0); k <= span.last && k < words.size();
         ++k) {
        if (!numberOrNot.contains(words[k], Qt::CaseInsensitive))
            continue;
        QStringList without = words.mid(span.first, span.last - span.first + 1);
        without.removeAt(k - span.first);
        SpokenReferenceDetector probe = before; // the probe must not touch the real memory
        const std::optional<SpokenRefResult> other = probe.detect(without);
        if (!other || other->book != found.book || other->chapter != found.chapter
            || other->verse != found.verse)
            return true;
    }
    return false;
}

} // namespace heard_reference
