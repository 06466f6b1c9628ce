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

} // namespace heard_reference
