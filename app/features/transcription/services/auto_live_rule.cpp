#include "features/transcription/services/auto_live_rule.h"

#include "features/transcription/models/transcription_state.h"

#include <algorithm>

namespace auto_live {

Staging staging(AutoFireMode mode, const Finding& finding)
{
    switch (mode) {
    case AutoFireMode::manual:
        return Staging::none;
    case AutoFireMode::hybrid:
        return finding.verified && finding.detected >= kHybridThreshold ? Staging::preview
                                                                        : Staging::none;
    case AutoFireMode::autoLive:
        return autoStaging(finding);
    }
    return Staging::none;
}

Staging autoStaging(const Finding& finding, double confidentWords, double contestLimit)
{
    if (!finding.verified || finding.detected < kDetectorCertain)
        return Staging::none;
    if (finding.heardReference && finding.verseNamed && finding.readWhole
        && finding.contest < contestLimit && finding.wordsHeard >= confidentWords)
        return Staging::live;
    return Staging::preview;
}

Finding heardFinding(const QStringList& words, const QList<double>& confidences,
    const QList<heard_reference::OtherReading>& others, const SpokenRefResult& found,
    const SpokenReferenceDetector& before)
{
    Finding finding {.heardReference = true, .verseNamed = found.verse.has_value()};
    const std::optional<heard_reference::WordSpan> span
        = heard_reference::spanOf(words, found, before);
    if (!span) {
        // Not knowing which words made it, every word is its word.
        finding.wordsHeard = confidences.isEmpty()
            ? 1.0
            : std::clamp(*std::min_element(confidences.cbegin(), confidences.cend()), 0.0, 1.0);
        // Nor which word decides: any other reading counts with the least sure word's doubt.
        if (!others.isEmpty())
            finding.contest = 1.0 - finding.wordsHeard;
        return finding;
    }
    finding.wordsHeard = heard_reference::spanConfidence(confidences, *span);
    finding.readWhole = !heard_reference::verseLeftUnread(words, *span);
    finding.contest = heard_reference::contest(words, confidences, found, *span, others, before);
    return finding;
}

} // namespace auto_live
