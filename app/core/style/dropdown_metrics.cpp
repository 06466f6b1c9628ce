#include "core/style/dropdown_metrics.h"

#include <algorithm>

namespace DropdownMetrics {

int panelHeight(int itemCount)
{
    return std::clamp(itemCount, 0, kMaxVisibleRows) * kRowHeight;
}

double initialScrollOffset(int itemCount, int selectedIndex)
{
    if (selectedIndex < 1 || itemCount <= 0)
        return 0;
    const int visible = std::min(kMaxVisibleRows, itemCount);
    const double wanted = kRowHeight * selectedIndex - kRowHeight * (visible - 1) / 2.0;
    const double maxOffset = std::max(0, kRowHeight * itemCount - kRowHeight * visible);
    // Not std::clamp: the bounds are fine here, but a bad index must never make them cross.
    return std::max(0.0, std::min(wanted, maxOffset));
}

} // namespace DropdownMetrics
