#pragma once

#include <QMarginsF>
#include <QSizeF>

// Where a toast card sits in its window: in the top-right corner of a window at least 720 px
// wide (a 380 px slot), else centred in a slot as wide as the window but at most 440 px; each
// slot keeps 16 px margins left and right, starts 16 px below the window's top inset and is
// padded by the safe-area insets at the left, top and right.
namespace ToastLayout {

inline constexpr double kWideWindowMinWidth = 720;
inline constexpr double kWideSlotWidth = 380;
inline constexpr double kNarrowSlotMaxWidth = 440;
inline constexpr double kMargin = 16;

struct Placement {
    double x = 0; // left edge of the card
    double y = 0; // top edge of the card
    double width = 0; // width of the card (never negative)
    bool corner = false; // true in the top-right corner, false when centred
};

Placement place(const QSizeF& window, const QMarginsF& safeArea = {});

} // namespace ToastLayout
