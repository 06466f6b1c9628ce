#pragma once

#include "platform/state/notifier.h"

// The pages of the console's bottom tab panel, in their order on screen.
enum class BottomTab { context, songs, notes, dictionary, media };

// The bottom tab that is open. Starts at the Verse Context tab; the console changes it, the
// global search key only reads it.
class BottomTabsNotifier : public Notifier<BottomTab> {
    Q_OBJECT
public:
    BottomTabsNotifier()
        : Notifier(BottomTab::context)
    { }

    void select(BottomTab tab) { setState(tab); }
};

extern const NotifierProvider<BottomTabsNotifier> bottomTabsProvider;
