/*
 * Computes pane, column and card widths and drag ratios from plain numbers, without state. The
 * pane and column widths take the grip off first and then limit the wanted share with
 * clampLoose().
 */
#include "features/studio/models/studio_page_layout.h"

#include <algorithm>

namespace StudioPageLayout {

double clampLoose(double value, double lo, double hi)
{
    // The lower bound is applied last, so it wins. A 600 px page has 592 available; the upper
    // bound is 592 - 480 = 112, the lower 260, and the pane gets 260.
    return std::max(lo, std::min(value, hi));
}

bool sideBySide(double pageWidth)
{
    return pageWidth >= kSideBySideFrom;
}

double transcriptsWidth(double pageWidth, double split)
{
    const double available = pageWidth - kGripWidth;
    return clampLoose(split * available, kMinTranscriptsWidth, available - kMinGenerationWidth);
}

double dragRatio(double currentWidth, double delta, double available)
{
    // Avoids dividing by zero or by a negative width before the pane has any room.
    if (available <= 0)
        return kMinDragRatio;
    return clampLoose((currentWidth + delta) / available, kMinDragRatio, kMaxDragRatio);
}

bool qaColumns(double tabWidth)
{
    return tabWidth >= kQaColumnsFrom;
}

double quotesWidth(double tabWidth, double ratio)
{
    const double available = tabWidth - kGripWidth;
    return clampLoose(ratio * available, kMinQaColumn, available - kMinQaColumn);
}

double dayCardWidth(double contentWidth)
{
    return contentWidth >= kDayCardsFixedFrom ? kDayCardWidth : std::max(0.0, contentWidth);
}

} // namespace StudioPageLayout
