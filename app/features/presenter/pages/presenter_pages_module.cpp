#include "core/ui/page_registry.h"
#include "features/presenter/pages/presenter_page.h"

namespace features::presenter {

const FeaturePages& pagesModule()
{
    static const FeaturePages module {
        .name = QStringLiteral("presenter"),
        .pages = {{AppPage::presenter,
            [](ProviderContainer& container, QWidget* parent) -> QWidget* {
                return new PresenterPage(container, parent);
            }}},
    };
    return module;
}

} // namespace features::presenter
