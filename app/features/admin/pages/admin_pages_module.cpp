/*
 * Pairs the two admin page ids with factories that build the page and wrap it in an AdminShell
 * under the given parent. The table is a function-local static, so it is built on the first call
 * and later calls return the same object.
 */
#include "core/ui/page_registry.h"
#include "features/admin/pages/admin_events_page.h"
#include "features/admin/pages/admin_people_page.h"
#include "features/admin/widgets/admin_shell.h"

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
            {AppPage::adminEvents,
                [](ProviderContainer& container, QWidget* parent) -> QWidget* {
                    return new AdminShell(container, new AdminEventsPage(container), parent);
                }},
        },
    };
    return module;
}

} // namespace features::admin
