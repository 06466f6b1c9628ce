/*
 * Connects the transcription controller and timer to follow mode through one table of callbacks.
 * Outgoing changes are found by comparing list sizes on each controller notification, while
 * incoming lines, detections and start times are handed to the controller or timer. Both of these
 * raise a flag while applying a remote change, which keeps it from being sent back as a local one.
 */
#include "features/transcription/providers/transcription_follow.h"

#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/providers/transcription_timer.h"

#include <memory>
#include <utility>

namespace {

ProviderSubscription watchTranscriptionAdditions(ProviderContainer& container,
    std::function<void(const QString&)> onLine, std::function<void(const QJsonObject&)> onDetection)
{
    // What was there when the watch began is not news.
    struct Seen {
        // Sizes at the last notification; the shared pointer lets the listener, whose captures are
        // const, update them.
        qsizetype lines = 0;
        qsizetype detections = 0;
    };
    const TranscriptionState& state = container.read(transcriptionControllerProvider).state();
    auto seen
        = std::make_shared<Seen>(Seen {state.transcriptLines.size(), state.detections.size()});
    return container.listen(transcriptionControllerProvider, nullptr,
        [seen, onLine = std::move(onLine), onDetection = std::move(onDetection)](
            TranscriptionController& controller) {
            const TranscriptionState& now = controller.state();
            // Both counts move on before the remote check, otherwise the next local change would
            // report the remote lines as its own. A cleared list also resets its count, so later
            // lines are reported from index 0.
            const qsizetype previousLines = std::exchange(seen->lines, now.transcriptLines.size());
            const qsizetype previousDetections
                = std::exchange(seen->detections, now.detections.size());
            if (controller.applyingRemote())
                return;
            // New lines stand at the end: with 3 seen and 5 now, indexes 3 and 4 are reported.
            for (qsizetype i = previousLines; i < now.transcriptLines.size(); ++i)
                onLine(now.transcriptLines.at(i));
            // Detections are read from the front, one per notification.
            if (now.detections.size() > previousDetections)
                onDetection(now.detections.first().toJson());
        });
}

} // namespace

FollowedSession followedTranscriptionSession()
{
    return FollowedSession {
        .watchTranscript = watchTranscriptionAdditions,
        .receiveLine =
            [](ProviderContainer& container, const QString& line) {
                container.read(transcriptionControllerProvider).receiveRemoteTranscriptLine(line);
            },
        .receiveDetection =
            [](ProviderContainer& container, const QJsonObject& detection) {
                container.read(transcriptionControllerProvider).receiveRemoteDetection(detection);
            },
        .startedAt =
            [](ProviderContainer& container) {
                return container.read(transcriptionTimerProvider).state();
            },
        .applyingRemoteStart =
            [](ProviderContainer& container) {
                // Meaningful only while a watchStart callback runs, since the timer lowers the
                // flag once its state is set.
                return container.read(transcriptionTimerProvider).applyingRemote();
            },
        .watchStart =
            [](ProviderContainer& container, std::function<void()> onChange) {
                return container.listen(transcriptionTimerProvider, nullptr,
                    [onChange = std::move(onChange)](TranscriptionTimer&) { onChange(); });
            },
        .applyRemoteStart =
            [](ProviderContainer& container, std::optional<QDateTime> startedAt) {
                container.read(transcriptionTimerProvider).setRemoteStart(std::move(startedAt));
            },
        .kickedFromElsewhere =
            [](ProviderContainer& container) {
                return container.read(transcriptionControllerProvider).handleKickedFromElsewhere();
            },
    };
}
