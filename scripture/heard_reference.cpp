#include "scripture/heard_reference.h"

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

// The words of a span read with another reading of some words in place: `said` (the words from
// index `from` on) read as `other`. Where the two differ is found word by word (the longest run
// the two have in common, in order, stays); every difference inside the span or right at its
// edge is read the other way, and the words read again reach as far as those differences do.
// Absent when the other reading differs from the words nowhere near the span.
struct Reread {
    QStringList words;
    qsizetype after = 0; // the index of the first word after those read again
    // The recogniser's doubt, 1 - its confidence, in the surest-doubted word the other reading
    // reads otherwise (a word it adds doubts the words either side of it); a word with no
    // confidence is doubted wholly.
    double doubt = 0;
};
double doubtOf(const QList<double>& confidences, qsizetype at)
{
    if (at < 0 || at >= confidences.size())
        return 1.0;
    return 1.0 - std::clamp(confidences[at], 0.0, 1.0);
}
std::optional<Reread> rereadSpan(const QStringList& words, const QList<double>& confidences,
    WordSpan span, qsizetype from, const QStringList& said, const QStringList& other)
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
    // The differences: runs of the words [begin, end) (indices into `words`) read as `instead`.
    struct Difference {
        qsizetype begin = 0;
        qsizetype end = 0;
        QStringList instead;
    };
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
        differences.append(difference);
    }
    qsizetype first = span.first;
    qsizetype last = span.last;
    QList<Difference> touching;
    for (const Difference& difference : std::as_const(differences)) {
        if (difference.begin > span.last + 1 || difference.end < span.first)
            continue;
        touching.append(difference);
        first = std::min(first, difference.begin);
        last = std::max(last, difference.end - 1);
    }
    if (touching.isEmpty())
        return std::nullopt;
    Reread reread;
    qsizetype at = first;
    for (const Difference& difference : std::as_const(touching)) {
        if (difference.begin == difference.end) {
            const qsizetype before = difference.begin - 1;
            const qsizetype after = difference.begin;
            reread.doubt = std::max({reread.doubt, before >= 0 ? doubtOf(confidences, before) : 0.0,
                after < words.size() ? doubtOf(confidences, after) : 0.0});
        }
        for (qsizetype k = difference.begin; k < difference.end; ++k)
            reread.doubt = std::max(reread.doubt, doubtOf(confidences, k));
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

double contest(const QStringList& words, const QList<double>& confidences,
    const SpokenRefResult& found, WordSpan span, const QList<OtherReading>& others,
    const SpokenReferenceDetector& before)
{
    double weight = 0;
    double doubt = 0;
    for (const OtherReading& other : others) {
        const qsizetype first = std::clamp<qsizetype>(other.first, 0, words.size());
        const qsizetype last = std::clamp<qsizetype>(other.last, first - 1, words.size() - 1);
        if (last < span.first || first > span.last)
            continue;
        const std::optional<Reread> reread = rereadSpan(
            words, confidences, span, first, words.mid(first, last - first + 1), other.words);
        if (!reread)
            continue;
        SpokenReferenceDetector probe = before; // the probe must not touch the real memory
        const std::optional<SpokenRefResult> again = probe.detect(reread->words);
        if (!again || (again->inferred && !found.inferred) || !namesOtherThan(*again, found))
            continue;
        const std::optional<WordSpan> againSpan = spanOf(reread->words, *again, before);
        if (againSpan && verseLeftUnread(reread->words + words.mid(reread->after), *againSpan))
            continue;
        weight += std::clamp(other.likely, 0.0, 1.0);
        doubt = std::max(doubt, reread->doubt);
    }
    // The paths' shares come out nearly even (a tenth each), so a "-teen" number's neighbours
    // add up however clearly the number was heard. The word's posterior already weighs those
    // same neighbours: what is not on the word heard is all the other readings there can have.
    return std::min({weight, doubt, 1.0});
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
