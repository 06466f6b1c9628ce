#pragma once

#include "features/stage/render/display_screen.h"

#include <optional>

struct StageState;

namespace FollowDisplay {

inline constexpr auto kPlaceholder = "Waiting for the presenter to go live…";

// What the follow display page hands the output picture: the mirrored live state, content only
// while the background is live, white or black as a plain colour, the whole page unframed.
DisplayScreenInput input(const StageState& stage, const std::optional<LiveSong>& song,
    const std::optional<NoteDisplay>& note);

// White, black, else the display settings' background colour.
QRgb pageColor(const StageState& stage, const DisplaySettings& settings);

} // namespace FollowDisplay
