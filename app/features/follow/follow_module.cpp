/*
 * Describes the follow feature as a name and three providers bound to the user, each with its
 * place in the sign-out order.
 */
#include "core/modules/feature_module.h"
#include "core/services/realtime/realtime_client.h"
#include "features/follow/providers/device_pairing_notifier.h"
#include "features/follow/providers/user_prefs_publisher.h"

namespace features::follow {

const FeatureModule& featureModule()
{
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const FeatureModule module {
        .name = QStringLiteral("follow"),
        .userBound = {userBoundAt(SignOutOrder::realtimeClient, realtimeClientProvider),
            userBoundAt(SignOutOrder::userPrefsPublisher, userPrefsPublisherProvider),
            // A user's pairing code and paired devices are theirs alone.
            userBoundAt(SignOutOrder::devicePairing, devicePairingProvider)},
    };
    return module;
}

} // namespace features::follow
