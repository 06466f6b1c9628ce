#pragma once

#include <optional>

// The studio page's widths and drag ratios. Narrow windows can cross a clamp's bounds, so every
// clamp here lets the lower bound win instead of being undefined.
namespace StudioPageLayout {

inline constexpr double kMargin = 8;
inline constexpr double kGripWidth = 8;
// The page puts its panes side by side from this width, the quotes tab its columns from 720.
inline constexpr double kSideBySideFrom = 880;
inline constexpr double kMinTranscriptsWidth = 260;
inline constexpr double kMinGenerationWidth = 480;
inline constexpr double kQaColumnsFrom = 720;
inline constexpr double kMinQaColumn = 220;
inline constexpr double kMinDragRatio = 0.15;
inline constexpr double kMaxDragRatio = 0.85;
// Day cards are 400 px wide once the content is 440 px wide.
inline constexpr double kDayCardWidth = 400;
inline constexpr double kDayCardsFixedFrom = 440;

// value limited to lo .. hi; with lo > hi, lo.
double clampLoose(double value, double lo, double hi);

bool sideBySide(double pageWidth);
// The transcripts pane's width beside the generation pane at a page width of `pageWidth` (inside
// the margin), for a split ratio.
double transcriptsWidth(double pageWidth, double split);
// The drag ratio after a grip step of `delta` px from a pane `currentWidth` wide, out of
// `available` px; 0.15 .. 0.85.
double dragRatio(double currentWidth, double delta, double available);

bool qaColumns(double tabWidth);
// The quotes column's width beside the application column.
double quotesWidth(double tabWidth, double ratio);

double dayCardWidth(double contentWidth);

} // namespace StudioPageLayout
