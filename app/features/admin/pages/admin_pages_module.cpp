#include "core/ui/page_registry.h"
#include "features/admin/pages/admin_people_page.h"
#include "features/admin/widgets/admin_shell.h"
#include "features/main/pages/coming_later_page.h"

namespace features::admin {

const FeaturePages& pagesModule()
{
    static const FeaturePages module {
        .name = QStringLiteral("admin"),
        .pages = {
            {AppPage::adminPeople,
                [](ProviderContainer& container, QWidget* parent) -> QWidget* {
                    return new AdminShell(container, new AdminPeoplePage(container), parent);
                }},
            // The events dashboard comes later; its frame is already the administration's.
            {AppPage::adminEvents,
                [](ProviderContainer& container, QWidget* parent) -> QWidget* {
                    return new AdminShell(
                        container, new ComingLaterPage(AppPage::adminEvents), parent);
                }},
        },
    };
    return module;
}

} // namespace features::admin
