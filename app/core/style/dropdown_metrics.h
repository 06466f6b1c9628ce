#pragma once

// Sizes of the dropdown menu: rows are 40 px, at most eight are visible, and the menu opens
// scrolled so that the selected row sits in the middle of the visible rows where it can.
namespace DropdownMetrics {

inline constexpr int kRowHeight = 40;
inline constexpr int kMaxVisibleRows = 8;
inline constexpr int kMaxPanelHeight = kRowHeight * kMaxVisibleRows;

// Height of the panel for n items: 40·n, at most 320.
int panelHeight(int itemCount);

// Initial scroll offset for n items with the selected item at index s (−1 for none).
double initialScrollOffset(int itemCount, int selectedIndex);

} // namespace DropdownMetrics
