/*
 * Registers the studio feature with the app by mapping one page identifier to a factory that
 * builds its widget, held in a table built once.
 */
#include "core/ui/page_registry.h"
#include "features/studio/pages/studio_page.h"

namespace features::studio {

const FeaturePages& pagesModule()
{
    static const FeaturePages module {
        .name = QStringLiteral("studio"),
        .pages = {
            {AppPage::studio,
                [](ProviderContainer& container, QWidget* parent) -> QWidget* {
                    // The raw pointer is handed to the caller; the parent passed in ties the page
                    // to Qt's parent-child ownership.
                    return new StudioPage(container, parent);
                }},
        },
    };
    return module;
}

} // namespace features::studio
