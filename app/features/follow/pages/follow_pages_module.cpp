/*
 * Supplies the follow feature's entry for the page registry, pairing each of its two pages with a
 * function that creates it.
 */
#include "core/ui/page_registry.h"
#include "features/follow/pages/follow_display_page.h"
#include "features/follow/pages/live_display_page.h"

namespace features::follow {

const FeaturePages& pagesModule()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const FeaturePages module {
        .name = QStringLiteral("follow"),
        .pages = {{AppPage::followDisplay,
                      [](ProviderContainer& container, QWidget* parent) -> QWidget* {
                          return new FollowDisplayPage(container, parent);
                      }},
            {AppPage::liveDisplay,
                [](ProviderContainer& container, QWidget* parent) -> QWidget* {
                    return new LiveDisplayPage(container, parent);
                }}},
    };
    return module;
}

} // namespace features::follow
