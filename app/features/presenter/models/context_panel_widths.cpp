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

double committedVersionsWidth(double pending, double versionsMax)
{
    return looseClamp(pending, 60, versionsMax);
}

namespace {

struct GripRange {
    double lo;
    double hi;
};

// What a drag may ask of each column: the high-confidence column from its rail to 0.4 of the
// panel, the search from 200 (wider than the panel is never shown), the versions up to their
// largest width, the reader's share of the rest a quarter to three quarters.
GripRange gripRange(const ContextPanelInput& in, ContextGripColumn column)
{
    const double w = std::max(0.0, in.width);
    switch (column) {
    case ContextGripColumn::highConf:
        return {ContextPanelWidths::kRail, std::max(ContextPanelWidths::kRail, 0.4 * w)};
    case ContextGripColumn::search: {
        // Beyond what leaves the reader and the versions their least widths nothing more
        // shows (the layout's own clamp).
        const double highConf = looseClamp(
            in.pendingHighConfWidth.value_or(in.highConfWidth), ContextPanelWidths::kRail, 0.4 * w);
        const double rest1 = w - highConf - ContextPanelWidths::kGap * (in.strongsOn ? 4 : 3);
        return {200,
            std::max(
                200.0, rest1 - ContextPanelWidths::kMinReader - ContextPanelWidths::kMinVersions)};
    }
    case ContextGripColumn::versions:
        return {ContextPanelWidths::kMinVersions, computeContextPanelWidths(in).versionsMax};
    case ContextGripColumn::reader:
        break;
    }
    return {0.25, 0.75};
}

double shownWidth(ContextPanelInput in, ContextGripColumn column, double pending)
{
    switch (column) {
    case ContextGripColumn::highConf:
        in.pendingHighConfWidth = pending;
        return computeContextPanelWidths(in).highConf;
    case ContextGripColumn::search:
        in.pendingSearchWidth = pending;
        return computeContextPanelWidths(in).search;
    case ContextGripColumn::versions:
        in.pendingVersionsWidth = pending;
        return computeContextPanelWidths(in).versions;
    case ContextGripColumn::reader:
        break;
    }
    in.pendingRightRatio = pending;
    return computeContextPanelWidths(in).reader;
}

} // namespace

double pendingForDisplayed(ContextPanelInput input, ContextGripColumn column, double displayed)
{
    // A column's shown width never falls as what is asked of it grows: the narrowest asked
    // value that shows the wanted width is found by halving.
    const GripRange range = gripRange(input, column);
    // Where nothing is taken back the asked value is the shown one: keep it as it is.
    const double direct = column == ContextGripColumn::reader
        ? displayed / computeContextPanelWidths(input).rest2
        : displayed;
    if (direct >= range.lo && direct <= range.hi
        && std::abs(shownWidth(input, column, direct) - displayed) < 1e-9)
        return direct;
    const double target = std::min(displayed, shownWidth(input, column, range.hi)) - 1e-9;
    if (shownWidth(input, column, range.lo) >= target)
        return range.lo;
    double lo = range.lo;
    double hi = range.hi;
    for (int i = 0; i < 60 && hi - lo > 1e-9; ++i) {
        const double mid = (lo + hi) / 2;
        if (shownWidth(input, column, mid) >= target)
            hi = mid;
        else
            lo = mid;
    }
    // Asked for the widest the layout shows: the whole range, not a hair short of it.
    return range.hi - hi < 1e-6 ? range.hi : hi;
}
