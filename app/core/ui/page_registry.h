#pragma once

// The pages a feature shows at the router's locations, declared in the feature's own folder
// (features/<f>/pages/<f>_pages_module.cpp defines
// `const FeaturePages& features::<f>::pagesModule()`); the build lists every such file. The
// router's table of locations (core/config/routes) names every page, and some feature provides
// each of them.

#include "core/config/routes.h"

#include <QString>
#include <functional>
#include <map>
#include <vector>

class ProviderContainer;
class QWidget;

// Builds the page; the root view owns it and builds it once, on its first visit.
using PageFactory = std::function<QWidget*(ProviderContainer&, QWidget* parent)>;

struct FeaturePage {
    AppPage page;
    PageFactory create;
};

struct FeaturePages {
    QString name;
    std::vector<FeaturePage> pages {};
};

// Every feature's pages; the build writes this list from the features' folders.
const std::vector<const FeaturePages*>& featurePagesModules();

// The factory of each page the given modules provide. A page provided twice throws
// FeatureModuleException.
std::map<AppPage, PageFactory> pageFactories(const std::vector<const FeaturePages*>& modules);

// The factories of every feature's pages, gathered on first use.
const std::map<AppPage, PageFactory>& registeredPages();

// Builds `page` with the factory its feature registered; throws FeatureModuleException when no
// feature provides it.
QWidget* createRegisteredPage(AppPage page, ProviderContainer& container, QWidget* parent);
