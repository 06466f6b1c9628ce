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

// The pending value that shows `column` `displayed` px wide, every other input as given: the
// narrowest that reaches it, or the one nearest it where the layout stops the column. Short
// of a readable reader, the layout takes back part of what a stored width asks for, so a
// drag that simply added its steps to the shown width would make the column lag behind the
// pointer and a drag out and back would store a narrower width than it started from.
double pendingForDisplayed(ContextPanelInput input, ContextGripColumn column, double displayed);

// What a grip commits at the end of its drag (the holders clamp once more on set).
double committedHighConfWidth(double pending, double panelWidth);
double committedVersionsWidth(double pending, double versionsMax);
