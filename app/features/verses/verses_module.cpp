#include "core/modules/feature_module.h"
#include "features/verses/providers/verses_controller.h"

namespace features::verses {

const FeatureModule& featureModule()
{
    static const FeatureModule module {
        .name = QStringLiteral("verses"),
        .userBound = {userBoundAt(SignOutOrder::versesController, versesControllerProvider)},
    };
    return module;
}

} // namespace features::verses
