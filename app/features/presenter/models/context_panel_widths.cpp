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
    if (in.yieldToReader && shortfall > 0 && highConfSpare + searchSpare > 0) {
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

double committedVersionsWidth(double pending, double versionsMax)
{
    return looseClamp(pending, 60, versionsMax);
}

ContextPanelInput draggedContextInput(const ContextPanelInput& start,
    const ContextPanelWidths& shown, ContextGripColumn column, double moved)
{
    using W = ContextPanelWidths;
    ContextPanelInput in = start;
    in.yieldToReader = false;
    in.pendingHighConfWidth = shown.highConf;
    if (start.searchExpanded)
        in.pendingSearchWidth = shown.search;
    in.pendingVersionsWidth = shown.versions;
    if (start.strongsOn && shown.rest2 > 0)
        in.pendingRightRatio = shown.reader / shown.rest2;

    const double panel = std::max(0.0, start.width);
    const double readable = W::kReadableReader + (start.strongsOn ? W::kMinReader : 0.0);
    // How far a column left of the reader may grow: down to a readable reader, or no further
    // than it already was.
    const double room = std::max(0.0, shown.rest2 - std::min(readable, shown.rest2));
    const auto within = [](double value, double lo, double hi) {
        return std::clamp(value, lo, std::max(lo, hi));
    };
    switch (column) {
    case ContextGripColumn::highConf:
        in.pendingHighConfWidth = within(shown.highConf + moved, W::kRail,
            std::max(shown.highConf, std::min(0.4 * panel, shown.highConf + room)));
        break;
    case ContextGripColumn::search:
        // Never narrower than 200 by a drag (unless the layout had it narrower already).
        in.pendingSearchWidth = within(shown.search + moved, std::min(200.0, shown.search),
            std::max(shown.search,
                std::min(shown.search + room, shown.rest1 - W::kMinReader - W::kMinVersions)));
        break;
    case ContextGripColumn::versions: {
        const double versionsMax
            = looseClamp(shown.rest1 - shown.search - W::kMinReader, W::kMinVersions, 200);
        in.pendingVersionsWidth = within(shown.versions + moved, W::kMinVersions,
            std::max(shown.versions, std::min(versionsMax, shown.versions + room)));
        break;
    }
    case ContextGripColumn::reader:
        if (shown.rest2 > 0) {
            const double reader
                = within(shown.reader + moved, std::max(0.25 * shown.rest2, W::kMinReader),
                    std::min(0.75 * shown.rest2, shown.rest2 - W::kMinReader));
            in.pendingRightRatio = reader / shown.rest2;
        }
        break;
    }
    // The reader takes what the dragged column gives or takes; the Strong's column keeps its
    // width, so its divider stays too.
    if (start.strongsOn && column != ContextGripColumn::reader) {
        const double grown = *in.pendingHighConfWidth - shown.highConf
            + (start.searchExpanded ? *in.pendingSearchWidth - shown.search : 0.0)
            + *in.pendingVersionsWidth - shown.versions;
        const double rest2 = shown.rest2 - grown;
        if (rest2 > 0)
            in.pendingRightRatio = (rest2 - shown.strongs) / rest2;
    }
    return in;
}
