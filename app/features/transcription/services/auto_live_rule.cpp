#include "features/transcription/services/auto_live_rule.h"

#include "features/transcription/models/transcription_state.h"
#include "scripture/sermon_command_classifier.h"
#include "scripture/verse_counts.h"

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
    if (finding.heardReference && finding.verseNamed && finding.readWhole && finding.fromVerseLive
        && finding.contest < contestLimit && finding.wordsHeard >= confidentWords)
        return Staging::live;
    return Staging::preview;
}

bool heardSurely(const Finding& finding)
{
    return finding.heardReference && finding.readWhole && finding.contest < kContestLimit
        && finding.wordsHeard >= kConfidentWords;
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

Finding commandFinding(const QStringList& words, const QList<double>& confidences,
    const QList<heard_reference::OtherReading>& others, const SermonCommand& command,
    const CommandScene& scene)
{
    Finding finding {.verified = true,
        .detected = kDetectorCertain,
        .wordsHeard = confidences.isEmpty()
            ? 1.0
            : std::clamp(*std::min_element(confidences.cbegin(), confidences.cend()), 0.0, 1.0),
        .fromVerseLive = scene.fromVerseLive};
    if (words.isEmpty())
        return finding;
    const SermonCommandClassifier classifier;
    const auto asksOtherwise = [&](const QStringList& reread, const QStringList&) {
        const std::optional<SermonCommand> other
            = classifier.classify(reread.join(QLatin1Char(' ')), scene.versions);
        if (!other) {
            // Not a command: the line may name a verse of its own.
            SpokenReferenceDetector reader;
            const std::optional<SpokenRefResult> found = reader.detect(reread);
            if (!found || found->inferred || !found->verse
                || !verse_counts::exists(found->book, found->chapter, found->verse))
                return false;
            const auto* go = std::get_if<GotoVerseCommand>(&command);
            return !(go && found->book == scene.book && found->chapter == scene.chapter
                && found->verse == go->verse);
        }
        if (*other == command)
            return false;
        if (const auto* go = std::get_if<GotoVerseCommand>(&*other))
            return scene.chapter <= 0 || verse_counts::exists(scene.book, scene.chapter, go->verse);
        if (const auto* translation = std::get_if<TranslationCommand>(&*other))
            return scene.versions.contains(translation->abbreviation, Qt::CaseInsensitive);
        return true;
    };
    finding.contest = heard_reference::doubtWhereSaidOtherwise(
        words, confidences, heard_reference::WordSpan {0, words.size() - 1}, others, asksOtherwise);
    return finding;
}

} // namespace auto_live
