#pragma once

#include "core/providers/bottom_tabs_provider.h"
#include "platform/state/notifier.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>

// One panel's search input as the global search key finds it: the input itself (whether it
// can take focus is asked of it when the key comes) and the panel's way of preparing itself
// and focusing that input.
struct ActiveSearch {
    QPointer<QObject> focusNode;
    std::function<void()> focus;

    // Entries are told apart by their input; the callback cannot be compared.
    bool operator==(const ActiveSearch& other) const { return focusNode == other.focusNode; }
};

using ActiveSearchMap = std::map<BottomTab, ActiveSearch>;

// The search inputs of the bottom tabs, by tab. Lives for the whole run; the panels' inputs
// come and go.
class ActiveSearchFocus : public Notifier<ActiveSearchMap> {
    Q_OBJECT
public:
    ActiveSearchFocus() = default;

    // A panel's input puts itself under its tab (copy and replace, so readers holding the old
    // map never see it change under them).
    void registerSearch(BottomTab tab, ActiveSearch search);
    // Removes the tab's entry only while it still holds this input: a newer input of the same
    // tab that registered in between stays.
    void unregisterSearch(BottomTab tab, const QObject* focusNode);
};

extern const NotifierProvider<ActiveSearchFocus> activeSearchFocusProvider;
