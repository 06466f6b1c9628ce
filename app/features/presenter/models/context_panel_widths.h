#pragma once

#include <optional>

// The widths of the Verse Context tab's columns for a panel body `width` px wide. The stored
// values come from the tab's preference holders; a pending value (a grip being dragged)
// replaces its stored value while it lasts.
struct ContextPanelInput {
    double width = 0;
    bool strongsOn = false;
    bool searchExpanded = true;
    double highConfWidth = 320;
    double searchWidth = 320;
    double versionsWidth = 70;
    double rightRatio = 0.5;
    std::optional<double> pendingHighConfWidth {};
    std::optional<double> pendingSearchWidth {};
    std::optional<double> pendingVersionsWidth {};
    std::optional<double> pendingRightRatio {};
    // Off while a grip is dragged: the columns stay where the drag found them.
    bool yieldToReader = true;
};

struct ContextPanelWidths {
    static constexpr double kGap = 8; // a grip, or the gap that replaces it
    static constexpr double kRail = 40;
    static constexpr double kMinReader = 120;
    static constexpr double kMinVersions = 60;
    // The reader is the column the operator reads from: short of this width it asks the other
    // columns for room (with Strong's beside it, for this and the least Strong's width).
    static constexpr double kReadableReader = 300;
    // The detections and the search columns give the reader their width down to this.
    static constexpr double kYieldTo = 160;

    double highConf = 0;
    bool highConfExpanded = false; // at least 80 px: a grip follows instead of a gap
    double rest1 = 0; // R1: after the first column and the grips
    double search = 0;
    double versionsMax = 0;
    double versions = 0;
    double rest2 = 0; // R2: reader and Strong's together
    double reader = 0;
    double strongs = 0; // 0 with Strong's mode off

    bool operator==(const ContextPanelWidths&) const = default;
};

// Narrow panels cross the bounds (the lower above the upper): the lower bound wins, so a column
// keeps its usable minimum and what is left over shrinks (never below 0).
double looseClamp(double value, double lo, double hi);

ContextPanelWidths computeContextPanelWidths(const ContextPanelInput& input);

// The column a grip resizes: the one to its left (the reader for the grip before Strong's).
enum class ContextGripColumn { highConf, search, versions, reader };

// The input that lays the panel out `moved` px into a drag of `column`'s grip: the grip's
// divider is where the pointer is (as far as the column's limits let it go) and every other
// divider where the drag found it. `start` and `shown` are the input and the widths when the
// drag began. A column left of the reader grows only while the reader keeps its readable width
// (or, narrower already, the width it had), so that the layout keeps the dragged widths once
// they are stored.
ContextPanelInput draggedContextInput(const ContextPanelInput& start,
    const ContextPanelWidths& shown, ContextGripColumn column, double moved);

// What a grip commits at the end of its drag (the holders clamp once more on set).
double committedHighConfWidth(double pending, double panelWidth);
double committedVersionsWidth(double pending, double versionsMax);
