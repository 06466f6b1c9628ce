#include "core/ui/page_registry.h"
#include "features/profile/pages/profile_page.h"

namespace features::profile {

const FeaturePages& pagesModule()
{
    static const FeaturePages module {
        .name = QStringLiteral("profile"),
        .pages = {{AppPage::profile,
            [](ProviderContainer& container, QWidget* parent) -> QWidget* {
                return new ProfilePage(container, parent);
            }}},
    };
    return module;
}

} // namespace features::profile
