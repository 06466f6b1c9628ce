#include "scripture/heard_reference.h"

#include "scripture/verse_counts.h"

#include <algorithm>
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

std::optional<WordSpan> spanOf(
    const QStringList& words, const SpokenRefResult& found, const SpokenReferenceDetector& before)
{
    // The first prefix that reads as the reference ends at its last word; within it, the
    // shortest tail that still does starts at its first.
    std::optional<qsizetype> last;
    for (qsizetype end = 1; end <= words.size() && !last; ++end) {
        if (readsAs(words.mid(0, end), found, before))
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
    double strongest = 0;
    for (const OtherReading& other : others) {
        const qsizetype first = std::clamp<qsizetype>(other.first, 0, words.size());
        const qsizetype last = std::clamp<qsizetype>(other.last, first - 1, words.size() - 1);
        // A reading of the words after the span alone reads nothing otherwise in it.
        if (last < span.first || first > span.last)
            continue;
        QList<Difference> deciding;
        for (const Difference& difference :
            differencesOf(confidences, first, words.mid(first, last - first + 1), other.words)) {
            if (difference.begin <= span.last + 1 && difference.end >= span.first)
                deciding.append(difference);
        }
        if (deciding.isEmpty() || !saysOtherWith(deciding))
            continue;
        // The differences the other meaning needs: one that changes nothing of it ("verses" for
        // "verse" beside "eighteen" for "sixteen") says nothing of it. The surest heard are let
        // go first, so the doubt that is left is the most the words allow.
        std::sort(deciding.begin(), deciding.end(),
            [](const Difference& a, const Difference& b) { return a.doubt < b.doubt; });
        for (qsizetype i = 0; i < deciding.size() && deciding.size() > 1;) {
            QList<Difference> without = deciding;
            without.removeAt(i);
            if (saysOtherWith(without))
                deciding = without;
            else
                ++i;
        }
        double doubt = 1.0;
        for (const Difference& difference : std::as_const(deciding))
            doubt = std::min(doubt, difference.doubt);
        strongest = std::max(strongest, doubt);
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
