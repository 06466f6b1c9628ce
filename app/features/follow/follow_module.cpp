#include "core/modules/feature_module.h"
#include "core/services/realtime/realtime_client.h"

namespace features::follow {

const FeatureModule& featureModule()
{
    static const FeatureModule module {
        .name = QStringLiteral("follow"),
        .userBound = {userBoundAt(SignOutOrder::realtimeClient, realtimeClientProvider)},
    };
    return module;
}

} // namespace features::follow
