#pragma once

#include "features/casting/models/display_info.h"

#include <QList>
#include <QStringList>
#include <optional>

struct CastingStateChanges;

// What the operator has switched on for the outputs: the extended displays of the last
// enumeration (the primary display never among them), the displays that carry an output window
// in the order they were switched on, the browser follow page, whether the casting menu is
// open, the last playback error of an output window until the console has shown it, and why the
// browser follow page did not open until the console has said so.
struct CastingState {
    QList<DisplayInfo> displays;
    QStringList activeDisplayIds;
    bool browserTabActive = false;
    bool dropdownOpen = false;
    std::optional<QString> videoError;
    std::optional<QString> browserPageError;

    // NDI counts in neither.
    bool hasAnyActive() const { return !activeDisplayIds.isEmpty() || browserTabActive; }
    int activeCount() const { return int(activeDisplayIds.size()) + (browserTabActive ? 1 : 0); }

    // A value left out keeps the field; `clearVideoError` empties the error and wins, as
    // `clearBrowserPageError` does.
    CastingState copyWith(const CastingStateChanges& changes) const;

    bool operator==(const CastingState&) const = default;
};

struct CastingStateChanges {
    std::optional<QList<DisplayInfo>> displays = {};
    std::optional<QStringList> activeDisplayIds = {};
    std::optional<bool> browserTabActive = {};
    std::optional<bool> dropdownOpen = {};
    std::optional<QString> videoError = {};
    bool clearVideoError = false;
    std::optional<QString> browserPageError = {};
    bool clearBrowserPageError = false;
};
