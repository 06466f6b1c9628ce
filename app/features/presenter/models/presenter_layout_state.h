#pragma once

#include "core/json/ordered_json.h"

#include <QJsonValue>
#include <array>
#include <optional>

// The console's column weights and vertical split ratios, as the user's preferences keep them
// in the member "panels". Only the proportions of the weights matter; weights written after a
// drag are widths in tenths of a pixel, so 3400 next to the default 25 is normal.
struct PresenterLayoutState {
    static constexpr int kColumns = 4;
    static constexpr double kMinSplit = 0.05;
    static constexpr double kMaxSplit = 0.95;

    // 0 live transcript and detections, 1 deck, 2 preview, 3 go-live; each at least 1.
    std::array<int, kColumns> colFlex {25, 25, 25, 25};
    // [0] the transcript's share of column 0, [1] the deck/preview/go-live row's share of the
    // right group; [2] and [3] are carried for other devices and read by nobody here.
    std::array<double, kColumns> colSplit {0.25, 0.25, 0.25, 0.25};

    // {"colFlex": [4 integers], "colSplit": [4 reals]}.
    OrderedJson toJson() const;
    // None unless `value` is an object whose "colFlex" and "colSplit" are arrays of four
    // finite numbers, every weight (truncated, within the int range) at least 1 and every
    // ratio within 0.05 .. 0.95.
    static std::optional<PresenterLayoutState> tryParse(const QJsonValue& value);

    bool operator==(const PresenterLayoutState&) const = default;
};
