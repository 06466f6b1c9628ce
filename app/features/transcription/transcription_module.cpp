/*
 * Describes the transcription feature to the rest of the program as one FeatureModule. It names
 * the providers bound to the signed-in user with their places in the sign-out order, the
 * preferences this feature contributes, and the session it follows. Both preferences are taken
 * from the state of the transcription controller.
 */
#include "core/json/ordered_json.h"
#include "core/modules/feature_module.h"
#include "features/transcription/providers/session_usage_notifier.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/providers/transcription_follow.h"

namespace features::transcription {

const FeatureModule& featureModule()
{
    // Built on the first call and shared by reference from then on. The preference lambdas capture
    // nothing and read the controller from the container they are given, so no setting is frozen
    // into the static.
    static const FeatureModule module {
        .name = QStringLiteral("transcription"),
        .userBound = {
            userBoundAt(SignOutOrder::transcriptionController, transcriptionControllerProvider),
            userBoundAt(SignOutOrder::sessionUsage, sessionUsageProvider),
        },
        .preferences = {
            preferenceFromHolder(QStringLiteral("detection"), PreferencesPosition::detection,
                [](ProviderContainer& container) {
                    OrderedJson detection = OrderedJson::object();
                    detection.insert(QStringLiteral("autoFire"),
                        OrderedJson(autoFireModeName(
                            container.read(transcriptionControllerProvider).state().detectionMode)));
                    return detection;
                }),
            preferenceFromHolder(QStringLiteral("saveTranscript"),
                PreferencesPosition::saveTranscript,
                [](ProviderContainer& container) {
                    return OrderedJson(
                        container.read(transcriptionControllerProvider).state().saveTranscript);
                }),
        },
        .followedSession = followedTranscriptionSession(),
    };
    return module;
}

} // namespace features::transcription
