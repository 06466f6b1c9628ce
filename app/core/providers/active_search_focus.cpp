/*
 * Registers and withdraws the tabs' search inputs; both edits are made on a copy of the map, which
 * setState then publishes whole.
 */
#include "active_search_focus.h"

void ActiveSearchFocus::registerSearch(BottomTab tab, ActiveSearch search)
{
    ActiveSearchMap next = state();
    next[tab] = std::move(search);
    setState(std::move(next));
}

void ActiveSearchFocus::unregisterSearch(BottomTab tab, const QObject* focusNode)
{
    const auto it = state().find(tab);
    // An input already destroyed reads as null in the QPointer, so its old address no longer
    // matches and the entry stays.
    if (it == state().end() || it->second.focusNode.data() != focusNode)
        return;
    ActiveSearchMap next = state();
    next.erase(tab);
    setState(std::move(next));
}

const NotifierProvider<ActiveSearchFocus> activeSearchFocusProvider {
    "activeSearchFocusProvider", [](Ref&) { return std::make_unique<ActiveSearchFocus>(); }};
