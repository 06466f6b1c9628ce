#include "scripture/heard_reference.h"

#include <algorithm>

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

bool contested(const QStringList& words, const SpokenRefResult& found, WordSpan span,
    const QList<OtherReading>& others, const SpokenReferenceDetector& before)
{
    const qsizetype lastWord = words.size() - 1;
    for (const OtherReading& other : others) {
        const qsizetype first = std::clamp<qsizetype>(other.first, 0, words.size());
        const qsizetype last = std::clamp<qsizetype>(other.last, first - 1, lastWord);
        if (last < span.first || first > span.last)
            continue;
        const QStringList reread = words.mid(0, first) + other.words + words.mid(last + 1);
        SpokenReferenceDetector probe = before; // the probe must not touch the real memory
        const std::optional<SpokenRefResult> again = probe.detect(reread);
        if (again && namesOtherThan(*again, found))
            return true;
    }
    return false;
}

bool namedOtherwiseIn(
    const QList<QStringList>& readings, const SpokenRefResult& found, qsizetype windowWords)
{
    const SpokenReferenceDetector fresh;
    for (const QStringList& reading : readings) {
        if (found.verse
            && namedAgain(reading, {}, found.book, found.chapter, *found.verse, windowWords))
            continue;
        for (qsizetype end = 1; end <= reading.size(); ++end) {
            const qsizetype start = std::max<qsizetype>(0, end - windowWords);
            SpokenReferenceDetector reader = fresh;
            const std::optional<SpokenRefResult> other
                = reader.detect(reading.mid(start, end - start));
            if (other && namesOtherThan(*other, found))
                return true;
        }
    }
    return false;
}

bool verseLeftUnread(const QStringList& words, WordSpan span)
{
    return SpokenReferenceDetector::startsWithVerseNumber(words.mid(span.last + 1));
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
