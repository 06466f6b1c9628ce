/*
 * Merges the modules' page lists into one map from page to factory, gathered once, from which
 * pages are then built on request.
 */
#include "page_registry.h"

#include "core/modules/feature_registry.h"

std::map<AppPage, PageFactory> pageFactories(const std::vector<const FeaturePages*>& modules)
{
    std::map<AppPage, PageFactory> factories;
    std::map<AppPage, QString> owners;
    for (const FeaturePages* module : modules) {
        for (const FeaturePage& page : module->pages) {
            // emplace() would silently keep the first factory, so a repeated page is caught before
            // it. The owners map serves only to name both modules in the message.
            if (const auto it = owners.find(page.page); it != owners.end())
                throw FeatureModuleException(QStringLiteral("%1 is provided by %2 and %3")
                                                 .arg(pageName(page.page), it->second, module->name)
                                                 .toStdString());
            owners.emplace(page.page, module->name);
            factories.emplace(page.page, page.create);
        }
    }
    return factories;
}

const std::map<AppPage, PageFactory>& registeredPages()
{
    // A throw while gathering leaves this static uninitialised, so the next call gathers again and
    // throws again.
    static const std::map<AppPage, PageFactory> factories = pageFactories(featurePagesModules());
    return factories;
}

QWidget* createRegisteredPage(AppPage page, ProviderContainer& container, QWidget* parent)
{
    const auto& factories = registeredPages();
    const auto factory = factories.find(page);
    if (factory == factories.end())
        throw FeatureModuleException(
            QStringLiteral("no feature provides %1").arg(pageName(page)).toStdString());
    return factory->second(container, parent);
}
