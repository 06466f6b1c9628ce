#include "context_panel_widths.h"

#include <algorithm>
#include <cmath>

double looseClamp(double value, double lo, double hi)
{
    if (std::isnan(value))
        value = lo;
    if (hi < lo)
        return lo;
    return std::clamp(value, lo, hi);
}

ContextPanelWidths computeContextPanelWidths(const ContextPanelInput& in)
{
    ContextPanelWidths out;
    const double w = std::max(0.0, in.width);
    out.highConf = looseClamp(
        in.pendingHighConfWidth.value_or(in.highConfWidth), ContextPanelWidths::kRail, 0.4 * w);
    out.highConfExpanded = out.highConf >= 80;
    const int gaps = in.strongsOn ? 4 : 3;
    out.rest1 = w - out.highConf - ContextPanelWidths::kGap * gaps;
    if (!in.searchExpanded)
        out.search = ContextPanelWidths::kRail;
    else
        // The search leaves the reader its least width and the versions column theirs: leaving
        // only the reader's let the versions take it back, and a narrow window read one word
        // a line.
        out.search = looseClamp(in.pendingSearchWidth.value_or(in.searchWidth),
            ContextPanelWidths::kMinReader,
            out.rest1 - ContextPanelWidths::kMinReader - ContextPanelWidths::kMinVersions);
    out.versionsMax = looseClamp(out.rest1 - out.search - ContextPanelWidths::kMinReader,
        ContextPanelWidths::kMinVersions, 200);
    out.versions = looseClamp(in.pendingVersionsWidth.value_or(in.versionsWidth),
        ContextPanelWidths::kMinVersions, out.versionsMax);
    out.rest2 = out.rest1 - out.search - out.versions;

    // The reader is the column the operator reads from: a narrow panel squeezes it to a word a
    // line while the detections and the search keep their widths. Short of a readable width,
    // those two give way (each down to kYieldTo, in proportion to what it holds above that)
    // until the reader has it or they have nothing left to give; the versions keep theirs.
    const double readable = ContextPanelWidths::kReadableReader
        + (in.strongsOn ? ContextPanelWidths::kMinReader : 0.0);
    const double shortfall = readable - out.rest2;
    const double highConfSpare
        = out.highConfExpanded ? std::max(0.0, out.highConf - ContextPanelWidths::kYieldTo) : 0.0;
    const double searchSpare
        = in.searchExpanded ? std::max(0.0, out.search - ContextPanelWidths::kYieldTo) : 0.0;
    if (shortfall > 0 && highConfSpare + searchSpare > 0) {
        const double given = std::min(shortfall, highConfSpare + searchSpare);
        const double fromHighConf = given * highConfSpare / (highConfSpare + searchSpare);
        out.highConf -= fromHighConf;
        out.search -= given - fromHighConf;
        out.rest1 += fromHighConf;
        out.rest2 += given;
    }
    if (in.strongsOn) {
        const double ratio = in.pendingRightRatio.value_or(in.rightRatio);
        out.reader = looseClamp(ratio * out.rest2, ContextPanelWidths::kMinReader,
            out.rest2 - ContextPanelWidths::kMinReader);
        // Short of room the two share what there is.
        if (out.rest2 < 2 * ContextPanelWidths::kMinReader)
            out.reader = std::max(0.0, out.rest2 / 2);
        out.strongs = std::max(0.0, out.rest2 - out.reader);
    } else {
        out.reader = std::max(0.0, out.rest2);
    }
    return out;
}

double committedHighConfWidth(double pending, double panelWidth)
{
    return looseClamp(pending, 220, 0.4 * panelWidth);
}

double draggedSearchWidth(double displayed, double delta, double rest1)
{
    return looseClamp(displayed + delta, 200,
        rest1 - ContextPanelWidths::kMinReader - ContextPanelWidths::kMinVersions);
}

double committedVersionsWidth(double pending, double versionsMax)
{
    return looseClamp(pending, 60, versionsMax);
}

double draggedRightRatio(double displayedReader, double delta, double rest2)
{
    return std::clamp((displayedReader + delta) / rest2, 0.25, 0.75);
}
