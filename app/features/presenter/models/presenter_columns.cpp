#include "features/presenter/models/presenter_columns.h"

#include <cmath>

namespace PresenterColumns {

double looseClamp(double value, double lo, double hi)
{
    if (lo > hi)
        return (lo + hi) / 2;
    return value < lo ? lo : (value > hi ? hi : value);
}

double innerWidthOf(double canvasWidth)
{
    return canvasWidth - 2 * kPadding - 3 * kGripWidth;
}

Widths widthsFromFlex(const Flex& flex, double width)
{
    // Weights reach 2^30 each: add them as doubles, never as int.
    double total = 0;
    for (int weight : flex)
        total += weight;
    if (total == 0)
        return {width / 4, width / 4, width / 4, width / 4};
    if (width <= kMinTotal)
        return kMinWidths;

    std::array<bool, 4> pinned {};
    for (;;) {
        double pinnedMinimums = 0;
        double freeFlex = 0;
        bool allPinned = true;
        for (int i = 0; i < 4; ++i) {
            if (pinned[i]) {
                pinnedMinimums += kMinWidths[i];
            } else {
                allPinned = false;
                freeFlex += flex[i];
            }
        }
        if (allPinned || freeFlex == 0)
            return kMinWidths;
        Widths widths {};
        for (int i = 0; i < 4; ++i)
            widths[i] = pinned[i] ? kMinWidths[i] : flex[i] * (width - pinnedMinimums) / freeFlex;
        int below = -1;
        for (int i = 0; i < 4 && below < 0; ++i) {
            if (!pinned[i] && widths[i] < kMinWidths[i])
                below = i;
        }
        if (below < 0)
            return widths;
        pinned[below] = true;
    }
}

Flex flexFromWidths(const Widths& widths)
{
    Flex flex {};
    for (int i = 0; i < 4; ++i) {
        // std::round rounds halves away from zero; limit before converting, so NaN and huge
        // widths never reach the int conversion.
        const double tenths = std::round(widths[i] * kFlexPerPixel);
        if (std::isnan(tenths) || tenths < 1)
            flex[i] = 1;
        else if (tenths > kMaxFlex)
            flex[i] = kMaxFlex;
        else
            flex[i] = int(tenths);
    }
    return flex;
}

std::optional<Widths> resizeOuterGrip(const Widths& w, double delta)
{
    const double rest = w[1] + w[2] + w[3];
    if (!(rest > 0))
        return std::nullopt;
    const Widths next {w[0] + delta, (rest - delta) * w[1] / rest, (rest - delta) * w[2] / rest,
        (rest - delta) * (1 - w[1] / rest - w[2] / rest)};
    for (int i = 0; i < 4; ++i) {
        if (next[i] < kMinWidths[i])
            return std::nullopt;
    }
    return next;
}

std::optional<Widths> resizeColumn(const Widths& w, int index, double delta)
{
    if (index < 0 || index > 2)
        return std::nullopt;
    const double left = w[index] + delta;
    if (left < kMinWidths[index])
        return std::nullopt;
    const double right = w[index + 1] - delta;
    if (right < kMinWidths[index + 1])
        return std::nullopt;
    Widths next = w;
    next[index] = left;
    next[index + 1] = right;
    return next;
}

double topHeight(double height, double ratio)
{
    const double avail = height - kGripHeight;
    return looseClamp(ratio * avail, kMinPartHeight, avail - kMinPartHeight);
}

double dragRatio(double height, double currentTop, double dy)
{
    const double avail = height - kGripHeight;
    if (!(avail > 0))
        return kMinDragRatio;
    return looseClamp((currentTop + dy) / avail, kMinDragRatio, kMaxDragRatio);
}

} // namespace PresenterColumns
