/*
 * Converts a background choice to its name and back; reading a name compares it with what
 * liveBgName writes, so each spelling stands in one place.
 */
#include "live_bg.h"

#include <array>

namespace {
// A value missing here could still be written but not read back.
constexpr std::array<LiveBg, 4> kValues
    = {LiveBg::live, LiveBg::white, LiveBg::black, LiveBg::clear};
}

QString liveBgName(LiveBg value)
{
    switch (value) {
    case LiveBg::live:
        return QStringLiteral("live");
    case LiveBg::white:
        return QStringLiteral("white");
    case LiveBg::black:
        return QStringLiteral("black");
    case LiveBg::clear:
        return QStringLiteral("clear");
    }
    return QStringLiteral("live");
}

std::optional<LiveBg> liveBgFromName(QStringView name)
{
    for (LiveBg value : kValues) {
        if (liveBgName(value) == name)
            return value;
    }
    return std::nullopt;
}
