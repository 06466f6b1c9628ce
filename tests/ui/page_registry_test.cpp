/*
 * Checks how pageFactories merges the page lists of feature modules into one map from page to
 * factory. The program's own modules must merge without a throw and cover the enum from splash to
 * studio. Two hand-made modules then show that a lone provider's factory is kept and builds its
 * widget under the given parent, and that a second provider of the same page makes the merge
 * throw.
 */
#include "core/modules/feature_registry.h"
#include "core/ui/page_registry.h"
#include "platform/state/provider_container.h"

#include <QLabel>
#include <gtest/gtest.h>

TEST(PageRegistry, EachPageHasOneProvider)
{
    const FeaturePages display {.name = QStringLiteral("display"),
        .pages = {{AppPage::liveDisplay, [](ProviderContainer&, QWidget* parent) -> QWidget* {
                       return new QLabel(QStringLiteral("display"), parent);
                   }}}};
    // Its factory returns null and never runs here: the repeated liveDisplay key alone must make
    // the merge fail.
    const FeaturePages other {.name = QStringLiteral("other"),
        .pages = {{AppPage::liveDisplay,
            [](ProviderContainer&, QWidget*) -> QWidget* { return nullptr; }}}};

    // The program's own modules provide each page once, and every page of the router's table.
    EXPECT_NO_THROW(pageFactories(featurePagesModules()));
    const std::map<AppPage, PageFactory> program = pageFactories(featurePagesModules());
    // Walks the enum by number, so a page declared outside the span from splash to studio would
    // not be checked.
    for (int page = int(AppPage::splash); page <= int(AppPage::studio); ++page)
        EXPECT_TRUE(program.contains(AppPage(page))) << pageName(AppPage(page)).toStdString();

    std::vector<const FeaturePages*> modules {&display};
    const std::map<AppPage, PageFactory> factories = pageFactories(modules);
    ASSERT_TRUE(factories.contains(AppPage::liveDisplay));
    ProviderContainer container;
    QWidget parent;
    auto* page = qobject_cast<QLabel*>(factories.at(AppPage::liveDisplay)(container, &parent));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->parent(), &parent);

    modules.push_back(&other);
    EXPECT_THROW(pageFactories(modules), FeatureModuleException);
}
