#include "core/modules/feature_module.h"
#include "features/transcription/providers/session_usage_notifier.h"
#include "features/transcription/providers/transcription_controller.h"

namespace features::transcription {

const FeatureModule& featureModule()
{
    static const FeatureModule module {
        .name = QStringLiteral("transcription"),
        .userBound = {
            userBoundAt(SignOutOrder::transcriptionController, transcriptionControllerProvider),
            userBoundAt(SignOutOrder::sessionUsage, sessionUsageProvider),
        },
    };
    return module;
}

} // namespace features::transcription
