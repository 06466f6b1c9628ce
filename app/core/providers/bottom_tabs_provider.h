#pragma once

#include "platform/state/notifier.h"

#include <QString>
#include <optional>

// The pages of the console's bottom tab panel, in their order on screen.
enum class BottomTab { context, songs, notes, dictionary, media };

inline constexpr int kBottomTabCount = 5;

// The stored name of a tab ("context", "songs", ...) and back; the older name "library" is the
// media tab, and any other unknown name is none.
QString bottomTabName(BottomTab tab);
std::optional<BottomTab> bottomTabFromName(const QString& name);

// The bottom tab that is open, remembered on this device under "orlinde_bottom_active_tab".
// Not bound to the user: it survives sign-out. The stored tab is read as the holder is built,
// so nothing the operator does can come before it and be overwritten by it.
class BottomTabsNotifier : public Notifier<BottomTab> {
    Q_OBJECT
public:
    static constexpr auto kSettingsKey = "orlinde_bottom_active_tab";

    BottomTabsNotifier();

    // Opens the tab and remembers it; the open tab again writes nothing.
    void setActive(BottomTab tab);
};

extern const NotifierProvider<BottomTabsNotifier> bottomTabsProvider;
