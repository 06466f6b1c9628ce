#include "bottom_tabs_provider.h"

const NotifierProvider<BottomTabsNotifier> bottomTabsProvider {
    "bottomTabsProvider", [](Ref&) { return std::make_unique<BottomTabsNotifier>(); }};
