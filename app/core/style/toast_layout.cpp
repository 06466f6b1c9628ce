/*
 * Picks a horizontal slot from the window width, then insets the card within it.
 */
#include "core/style/toast_layout.h"

#include <algorithm>

namespace ToastLayout {

Placement place(const QSizeF& window, const QMarginsF& safeArea)
{
    Placement p;
    const double w = std::max(0.0, window.width());
    double slotX = 0;
    double slotWidth = 0;
    if (w >= kWideWindowMinWidth) {
        p.corner = true;
        slotWidth = kWideSlotWidth;
        slotX = w - kWideSlotWidth;
    } else {
        slotWidth = std::min(w, kNarrowSlotMaxWidth);
        slotX = (w - slotWidth) / 2;
    }
    p.x = slotX + safeArea.left() + kMargin;
    // Insets can exceed a narrow slot, hence the floor at zero. A 1000 px window without insets
    // gives x 636 and width 348.
    p.width = std::max(0.0, slotWidth - safeArea.left() - safeArea.right() - 2 * kMargin);
    p.y = safeArea.top() + kMargin + safeArea.top();
    return p;
}

} // namespace ToastLayout
