#pragma once

#include <array>
#include <optional>

// How the console's four columns turn weights into pixel widths and back, and how a grip drag
// moves pixels between them. Pure arithmetic, so the page and its tests share one copy.
namespace PresenterColumns {

using Widths = std::array<double, 4>;
using Flex = std::array<int, 4>;

// Minimum widths of the transcript, deck, preview and go-live columns; their sum is the least
// width the proportional model can serve.
inline constexpr Widths kMinWidths {340, 200, 200, 530};
inline constexpr double kMinTotal = 1270;
// Tenths of a pixel per weight unit, and the largest weight ever written.
inline constexpr double kFlexPerPixel = 10;
inline constexpr int kMaxFlex = 1 << 30;
// The padding around the row and the width of each of its three grips.
inline constexpr double kPadding = 8;
inline constexpr double kGripWidth = 8;
// Heights of the vertical splits: the grip, the least height of either part, and the range a
// drag may leave the ratio in.
inline constexpr double kGripHeight = 8;
inline constexpr double kMinPartHeight = 100;
inline constexpr double kMinDragRatio = 0.2;
inline constexpr double kMaxDragRatio = 0.8;

// value limited to lo .. hi; when narrow space crosses the bounds (lo > hi) it gives their
// midpoint instead of the undefined result std::clamp would.
double looseClamp(double value, double lo, double hi);

// The canvas width less the padding on both sides and the three grips.
double innerWidthOf(double canvasWidth);

// Weights to widths: proportional shares of `width`, where a column that would fall below its
// minimum is pinned to it (lowest-numbered first, one per pass) and the rest shared again.
// Weights summing to 0 give a quarter each; a width of at most 1270 gives the minimums.
Widths widthsFromFlex(const Flex& flex, double width);

// Widths to weights: tenths of a pixel, rounded half away from zero, limited to 1 .. 2^30.
Flex flexFromWidths(const Widths& widths);

// The grip between column 0 and the right group moved by `delta`: column 0 takes the step and
// the right group's three columns give it in proportion to their widths. None when a column
// would fall below its minimum, or there is no width to share.
std::optional<Widths> resizeOuterGrip(const Widths& widths, double delta);

// The grip between column `index` and `index + 1` moved by `delta`; the others keep their
// widths. None when either would fall below its minimum.
std::optional<Widths> resizeColumn(const Widths& widths, int index, double delta);

// The upper part of a vertical split of height `height` (less the grip) at `ratio`, keeping
// both parts at least 100 px high where there is room.
double topHeight(double height, double ratio);

// The ratio a horizontal grip step of `dy` leaves, from the upper part's current height,
// limited to 0.2 .. 0.8.
double dragRatio(double height, double currentTop, double dy);

} // namespace PresenterColumns
