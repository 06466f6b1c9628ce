#include "scripture/heard_reference.h"

#include "scripture/book_tables.h"
#include "scripture/verse_counts.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace heard_reference {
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

// Whether a reading names another place than `found`: another book or chapter, or another verse.
// A reading that names no reference, or the same chapter without a verse, names nothing else:
// those are the recogniser doubting the words, which their own confidences tell.
bool namesOtherThan(const SpokenRefResult& reading, const SpokenRefResult& found)
{
    return reading.book != found.book || reading.chapter != found.chapter
        || (reading.verse && reading.verse != found.verse);
}

double doubtOf(const QList<double>& confidences, qsizetype at)
{
    if (at < 0 || at >= confidences.size())
        return 1.0;
    return 1.0 - std::clamp(confidences[at], 0.0, 1.0);
}

// One place where another reading reads the words otherwise: the words [begin, end) (indices
// into the word list; none where it adds words) read as `instead`, and the recogniser's doubt
// there (1 - its confidence; a word with no confidence is doubted wholly).
struct Difference {
    qsizetype begin = 0;
    qsizetype end = 0;
    QStringList instead;
    double doubt = 0;
};

// The recogniser's doubt at a difference. For words read otherwise it is the smallest doubt
// among them: a reading that needs several words misheard is no likelier than the surest of
// them was misheard, whether it hears them as as many words or as more ("two for" for "four").
// Where the reading adds words between words it shares, the doubt is whole: a word's
// confidence is the share of the paths through it, and says nothing of a word the best path
// left out beside it ("isaiah fifty three" where it heard "isaiah three" surely).
double doubtAt(const QList<double>& confidences, const Difference& difference)
{
    if (difference.begin == difference.end)
        return 1.0;
    double doubt = 1.0;
    for (qsizetype k = difference.begin; k < difference.end; ++k)
        doubt = std::min(doubt, doubtOf(confidences, k));
    return doubt;
}

// Where `said` (the words from index `from` on) and `other` differ, found word by word: the
// longest run the two have in common, in order, stays. A run of words read as as many other
// words is that many differences, one a word, so that each can be weighed by its own word.
QList<Difference> differencesOf(const QList<double>& confidences, qsizetype from,
    const QStringList& said, const QStringList& other)
{
    // The longest common subsequence, table from the ends.
    const qsizetype n = said.size();
    const qsizetype m = other.size();
    std::vector<std::vector<int>> common(size_t(n + 1), std::vector<int>(size_t(m + 1), 0));
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j)
            common[size_t(i)][size_t(j)] = said[i] == other[j]
                ? common[size_t(i + 1)][size_t(j + 1)] + 1
                : std::max(common[size_t(i + 1)][size_t(j)], common[size_t(i)][size_t(j + 1)]);
    }
    QList<Difference> differences;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && said[i] == other[j]) {
            ++i;
            ++j;
            continue;
        }
        Difference difference {from + i, from + i, {}};
        while ((i < n || j < m) && !(i < n && j < m && said[i] == other[j])) {
            if (j < m
                && (i == n || common[size_t(i)][size_t(j + 1)] >= common[size_t(i + 1)][size_t(j)]))
                difference.instead.append(other[j++]);
            else
                ++i;
        }
        difference.end = from + i;
        if (difference.end - difference.begin == difference.instead.size()) {
            for (qsizetype k = 0; k < difference.instead.size(); ++k) {
                Difference word {
                    difference.begin + k, difference.begin + k + 1, {difference.instead[k]}};
                word.doubt = doubtAt(confidences, word);
                differences.append(word);
            }
        } else {
            difference.doubt = doubtAt(confidences, difference);
            differences.append(difference);
        }
    }
    return differences;
}

// A word that is, or is part of, a spoken number: a number word, digits, or the number of a book
// ("first john").
bool isNumberWord(const QString& word)
{
    const QString lower = word.toLower();
    if (numberWords.contains(lower))
        return true;
    static const QStringList ordinals {
        QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
    if (ordinals.contains(lower))
        return true;
    return !lower.isEmpty()
        && std::all_of(lower.cbegin(), lower.cend(), [](QChar c) { return c.isDigit(); });
}

bool holdsNumber(const QStringList& words)
{
    return std::any_of(words.cbegin(), words.cend(), isNumberWord);
}

// Whether `piece` is a number heard as only the start of the word `said` ("six" of "sixteen",
// "four" of "fourteen"): the words heard after it there are the rest of that word.
bool startsTheWord(const QString& piece, const QString& said)
{
    return isNumberWord(piece) && piece.size() < said.size()
        && said.startsWith(piece, Qt::CaseInsensitive);
}

// How unlike two words are, from 0 (the same letters) to 1 (none in common): the edit distance
// over the longer's length.
double unlike(const QString& a, const QString& b)
{
    const QString x = a.toLower();
    const QString y = b.toLower();
    if (x == y)
        return 0;
    const qsizetype n = x.size();
    const qsizetype m = y.size();
    if (n == 0 || m == 0)
        return 1;
    std::vector<qsizetype> row(size_t(m + 1));
    for (qsizetype j = 0; j <= m; ++j)
        row[size_t(j)] = j;
    for (qsizetype i = 1; i <= n; ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= m; ++j) {
            const qsizetype above = row[size_t(j)];
            row[size_t(j)] = std::min(
                {above + 1, row[size_t(j - 1)] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return double(row[size_t(m)]) / double(std::max(n, m));
}

// One place where a reading differs, with the ways it may be read there: the whole of what it
// says, or (where it reads one word as two, or two as one) only the word that pairs with one of
// the other side, the rest set aside where that rest is no number the reading heard.
struct Atom {
    QList<Difference> ways; // the first is the whole difference
    // The places that differ one right after another, with no shared word between, are one run:
    // a number heard there is one number, read whole or not at all.
    int run = 0;
    bool holdsNumber = false; // the reading heard a number here
};

QList<Atom> atomsOf(const QList<double>& confidences, qsizetype from, const QStringList& said,
    const QStringList& other)
{
    QList<Atom> atoms;
    int run = 0;
    for (const AlignedStretch& stretch : alignWords(said, other)) {
        if (stretch.same) {
            ++run;
            continue;
        }
        const QStringList instead
            = other.mid(stretch.otherBegin, stretch.otherEnd - stretch.otherBegin);
        Atom atom;
        Difference whole {from + stretch.saidBegin, from + stretch.saidEnd, instead};
        whole.doubt = doubtAt(confidences, whole);
        atom.ways.append(whole);
        atom.run = run;
        atom.holdsNumber = holdsNumber(instead);
        const qsizetype saidWords = stretch.saidEnd - stretch.saidBegin;
        if (saidWords == 1 && instead.size() == 2) {
            // One word heard as two: the first of them alone, a stray word after it set aside
            // ("thirteen if" for "thirty"). Not what comes before a number in the word's place
            // ("land one" for "eleven" is no "one"), nor the rest of a word a number only starts
            // ("six do" for "sixteen" is no "six").
            const QString& word = said[stretch.saidBegin];
            if (!isNumberWord(instead[1]) && instead[0] != word
                && !startsTheWord(instead[0], word)) {
                Difference first {whole.begin, whole.end, {instead[0]}};
                first.doubt = doubtAt(confidences, first);
                atom.ways.append(first);
            }
        } else if (saidWords == 2 && instead.size() == 1) {
            // Two words heard as one: one of them read so, the other kept as said.
            for (qsizetype at = 0; at < 2; ++at) {
                if (instead[0] == said[stretch.saidBegin + at])
                    continue;
                Difference one {whole.begin + at, whole.begin + at + 1, instead};
                one.doubt = doubtAt(confidences, one);
                atom.ways.append(one);
            }
        }
        atoms.append(atom);
    }
    // Words a reading adds right before a number it reads for a word, or right after a number
    // that only starts that word, are pieces of the same word: set aside, they would leave a
    // number the reading never heard alone.
    for (qsizetype i = 0; i + 1 < atoms.size(); ++i) {
        if (atoms[i].run != atoms[i + 1].run)
            continue;
        const Difference& here = atoms[i].ways.first();
        const Difference& next = atoms[i + 1].ways.first();
        if (here.begin == here.end && next.end > next.begin && holdsNumber(next.instead))
            atoms[i].holdsNumber = true;
        if (next.begin == next.end && here.end - here.begin == 1 && here.instead.size() == 1
            && startsTheWord(here.instead.first(), said[here.begin - from]))
            atoms[i + 1].holdsNumber = true;
    }
    return atoms;
}

// The words of a span read with some differences in place (in the order of the words), and the
// index of the first word after those read again: every difference inside the span or right
// at its edge is read the other way, and the words read again reach as far as those do.
struct Reread {
    QStringList words;
    qsizetype after = 0;
};
Reread rereadWith(const QStringList& words, WordSpan span, QList<Difference> differences)
{
    std::sort(differences.begin(), differences.end(),
        [](const Difference& a, const Difference& b) { return a.begin < b.begin; });
    qsizetype first = span.first;
    qsizetype last = span.last;
    for (const Difference& difference : std::as_const(differences)) {
        first = std::min(first, difference.begin);
        last = std::max(last, difference.end - 1);
    }
    Reread reread;
    qsizetype at = first;
    for (const Difference& difference : std::as_const(differences)) {
        reread.words.append(words.mid(at, difference.begin - at));
        reread.words.append(difference.instead);
        at = difference.end;
    }
    reread.words.append(words.mid(at, last + 1 - at));
    reread.after = last + 1;
    return reread;
}

} // namespace

QList<AlignedStretch> alignWords(const QStringList& said, const QStringList& other, bool saidGoesOn)
{
    // The cheapest pairing by dynamic programming: a shared word costs nothing, a word read as
    // another little where they are alike and up to one where they have nothing in common, a
    // word left out one, and one word read as two (or two as one) a little more than reading
    // the joined words as the one ("is a" for "isaiah", "thirteen if" for "thirty"; the stray
    // word of such a pair is set aside where the reading is judged).
    constexpr double kLeftOut = 1.0;
    constexpr double kOtherBase = 0.2;
    constexpr double kSplitBase = 0.3;
    constexpr double kUnlikeWeight = 0.8;
    const qsizetype n = said.size();
    const qsizetype m = other.size();
    const auto same = [&](qsizetype i, qsizetype j) {
        return said[i].compare(other[j], Qt::CaseInsensitive) == 0;
    };
    constexpr double kNone = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> cost(size_t(n + 1), std::vector<double>(size_t(m + 1), kNone));
    // How each cell was reached: the said and other words the last stretch took.
    std::vector<std::vector<std::pair<int, int>>> step(
        size_t(n + 1), std::vector<std::pair<int, int>>(size_t(m + 1), {0, 0}));
    cost[0][0] = 0;
    for (qsizetype i = 0; i <= n; ++i) {
        for (qsizetype j = 0; j <= m; ++j) {
            const double here = cost[size_t(i)][size_t(j)];
            if (here == kNone)
                continue;
            const auto reach = [&](int saidTaken, int otherTaken, double price) {
                double& there = cost[size_t(i + saidTaken)][size_t(j + otherTaken)];
                if (here + price < there - 1e-9) {
                    there = here + price;
                    step[size_t(i + saidTaken)][size_t(j + otherTaken)] = {saidTaken, otherTaken};
                }
            };
            if (i < n && j < m) {
                reach(1, 1,
                    same(i, j) ? 0.0 : kOtherBase + kUnlikeWeight * unlike(said[i], other[j]));
            }
            if (i < n && j + 1 < m && !same(i, j) && !same(i, j + 1))
                reach(1, 2, kSplitBase + kUnlikeWeight * unlike(said[i], other[j] + other[j + 1]));
            if (i + 1 < n && j < m && !same(i, j) && !same(i + 1, j))
                reach(2, 1, kSplitBase + kUnlikeWeight * unlike(said[i] + said[i + 1], other[j]));
            if (i < n)
                reach(1, 0, kLeftOut);
            if (j < m)
                reach(0, 1, kLeftOut);
        }
    }
    qsizetype end = n;
    if (saidGoesOn) {
        // The said words the other reached: the cheapest place to stop, the furthest of equals
        // ("twenty and" before "twenty eight and we know" left "eight" out, it did not stop
        // before it).
        double cheapest = kNone;
        for (qsizetype i = 0; i <= n; ++i)
            cheapest = std::min(cheapest, cost[size_t(i)][size_t(m)]);
        for (qsizetype i = 0; i <= n; ++i) {
            if (cost[size_t(i)][size_t(m)] <= cheapest + 1e-9)
                end = i;
        }
    }
    QList<AlignedStretch> stretches;
    qsizetype i = end;
    qsizetype j = m;
    while (i > 0 || j > 0) {
        const auto [saidTaken, otherTaken] = step[size_t(i)][size_t(j)];
        AlignedStretch stretch {i - saidTaken, i, j - otherTaken, j};
        stretch.same = saidTaken == 1 && otherTaken == 1 && same(i - 1, j - 1);
        stretches.prepend(stretch);
        i -= saidTaken;
        j -= otherTaken;
    }
    return stretches;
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

double doubtWhereSaidOtherwise(const QStringList& words, const QList<double>& confidences,
    WordSpan span, const QList<OtherReading>& others, const SaysOther& saysOther)
{
    const auto saysOtherWith = [&](const QList<Difference>& differences) {
        const Reread reread = rereadWith(words, span, differences);
        return saysOther(reread.words, words.mid(reread.after));
    };
    // Past this many ways of reading one reading, only each difference alone and all of them
    // together are tried: a reading seldom differs at more than a few places near the words
    // judged.
    constexpr qsizetype kMostWays = 256;
    double strongest = 0;
    for (const OtherReading& other : others) {
        const qsizetype first = std::clamp<qsizetype>(other.first, 0, words.size());
        const qsizetype last = std::clamp<qsizetype>(other.last, first - 1, words.size() - 1);
        // A reading of the words after the span alone reads nothing otherwise in it.
        if (last < span.first || first > span.last)
            continue;
        QList<Atom> atoms;
        for (const Atom& atom :
            atomsOf(confidences, first, words.mid(first, last - first + 1), other.words)) {
            const Difference& whole = atom.ways.first();
            if (whole.begin <= span.last + 1 && whole.end >= span.first)
                atoms.append(atom);
        }
        if (atoms.isEmpty())
            continue;
        // Every way to read the reading: each difference read one of its ways or set aside, at
        // least one read, and never a number the reading heard set aside beside a difference
        // read ("ten four" for "fourteen" is no "ten"). A way is as doubted as its surest
        // misheard word; the most doubted way that says something else is the reading's doubt.
        const auto setsANumberAside = [&atoms](const std::vector<qsizetype>& choice) {
            for (qsizetype a = 0; a < atoms.size(); ++a) {
                if (choice[size_t(a)] != 0 || !atoms[a].holdsNumber)
                    continue;
                for (qsizetype b = 0; b < atoms.size(); ++b) {
                    if (choice[size_t(b)] != 0 && atoms[b].run == atoms[a].run)
                        return true;
                }
            }
            return false;
        };
        struct Way {
            double doubt = 1.0;
            QList<Difference> differences;
        };
        QList<Way> ways;
        qsizetype count = 1;
        for (const Atom& atom : std::as_const(atoms))
            count = std::min<qsizetype>(count * (atom.ways.size() + 1), kMostWays + 1);
        if (count <= kMostWays) {
            std::vector<qsizetype> choice(size_t(atoms.size()), 0); // 0: set aside
            for (;;) {
                Way way;
                for (qsizetype a = 0; a < atoms.size(); ++a) {
                    if (choice[size_t(a)] == 0)
                        continue;
                    const Difference& read = atoms[a].ways[choice[size_t(a)] - 1];
                    way.differences.append(read);
                    way.doubt = std::min(way.doubt, read.doubt);
                }
                if (!way.differences.isEmpty() && !setsANumberAside(choice))
                    ways.append(way);
                qsizetype a = 0;
                while (a < atoms.size() && ++choice[size_t(a)] > atoms[a].ways.size())
                    choice[size_t(a++)] = 0;
                if (a == atoms.size())
                    break;
            }
        } else {
            Way all;
            for (qsizetype a = 0; a < atoms.size(); ++a) {
                all.differences.append(atoms[a].ways.first());
                all.doubt = std::min(all.doubt, atoms[a].ways.first().doubt);
                std::vector<qsizetype> alone(size_t(atoms.size()), 0);
                alone[size_t(a)] = 1;
                if (setsANumberAside(alone))
                    continue;
                for (const Difference& read : atoms[a].ways)
                    ways.append({read.doubt, {read}});
            }
            ways.append(all);
        }
        std::stable_sort(
            ways.begin(), ways.end(), [](const Way& a, const Way& b) { return a.doubt > b.doubt; });
        for (const Way& way : std::as_const(ways)) {
            // Only a way more doubted than what another reading already showed can add anything.
            if (way.doubt <= strongest)
                break;
            if (saysOtherWith(way.differences)) {
                strongest = way.doubt;
                break;
            }
        }
    }
    return strongest;
}

double contest(const QStringList& words, const QList<double>& confidences,
    const SpokenRefResult& found, WordSpan span, const QList<OtherReading>& others,
    const SpokenReferenceDetector& before)
{
    // Whether the words read another way name another place, one that would itself go live.
    const auto namesOtherPlace = [&](const QStringList& reread, const QStringList& after) {
        SpokenReferenceDetector probe = before; // the probe must not touch the real memory
        const std::optional<SpokenRefResult> again = probe.detect(reread);
        if (!again || (again->inferred && !found.inferred) || !namesOtherThan(*again, found)
            || !verse_counts::exists(again->book, again->chapter, again->verse))
            return false;
        const std::optional<WordSpan> againSpan = spanOf(reread, *again, before);
        return !(againSpan && verseLeftUnread(reread + after, *againSpan));
    };
    double strongest = doubtWhereSaidOtherwise(words, confidences, span, others, namesOtherPlace);
    // Where the words go on with "verse", how far after the reference a number heard otherwise
    // may still belong to it: "| verse five".
    constexpr qsizetype kGoesOnWords = 2;
    const QString next = words.value(span.last + 1).toLower();
    const bool goesOnWithAVerse = (next == u"verse" || next == u"verses")
        && !SpokenReferenceDetector::startsWithVerseNumber(words.mid(span.last + 1));
    if (!goesOnWithAVerse)
        return strongest;
    for (const OtherReading& other : others) {
        const qsizetype first = std::clamp<qsizetype>(other.first, 0, words.size());
        const qsizetype last = std::clamp<qsizetype>(other.last, first - 1, words.size() - 1);
        if (last < span.first || first > span.last + kGoesOnWords)
            continue;
        // A verse number the other reading hears right after the reference, where these words
        // have "verse" and a doubted word of another kind ("verse by" for "verse five"): the
        // reference may go on to a verse of its own, and the doubt in that word is how likely
        // it does. A bare number after it ("sixteen four" for "sixteen for") is too common a
        // misreading of the words that follow to say as much.
        QList<Difference> after;
        for (const Difference& difference :
            differencesOf(confidences, first, words.mid(first, last - first + 1), other.words)) {
            if (difference.begin > span.last && difference.begin <= span.last + kGoesOnWords)
                after.append(difference);
        }
        if (after.isEmpty())
            continue;
        const Reread goingOn = rereadWith(words, WordSpan {span.last + 1, span.last}, after);
        if (!SpokenReferenceDetector::startsWithVerseNumber(
                goingOn.words + words.mid(goingOn.after)))
            continue;
        double doubt = 1.0;
        for (const Difference& difference : std::as_const(after))
            doubt = std::min(doubt, difference.doubt);
        strongest = std::max(strongest, doubt);
    }
    return strongest;
}

bool verseLeftUnread(const QStringList& words, WordSpan span)
{
    const QStringList after = words.mid(span.last + 1);
    return SpokenReferenceDetector::startsWithVerseNumber(after)
        || SpokenReferenceDetector::startsWithNumber(after);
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

} // namespace heard_reference
