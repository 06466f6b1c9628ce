#pragma once

#include <QString>
#include <optional>

// What the outputs show behind, or instead of, the live content.
enum class LiveBg {
    // The live content over the configured background (a live library image fills the
    // screen alone).
    live,
    // A plain white screen, content hidden.
    white,
    // A plain black screen, content hidden.
    black,
    // The configured background alone, content hidden.
    clear,
};

// "live", "white", "black", "clear": the names follow mode sends.
QString liveBgName(LiveBg value);
// The value of that name exactly, or none.
std::optional<LiveBg> liveBgFromName(QStringView name);
