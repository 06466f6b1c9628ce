#pragma once

#include "features/presenter/render/display_screen.h"

#include <optional>

class ProviderContainer;
struct VersesState;

// The screens that draw the output picture. Each shows its side's content from the same state
// by the same rules; they differ only in the frame around it: the outputs fill their box with
// the content alone, the monitors show it in a 16:9 frame with a placeholder.
enum class ScreenRole { output, liveMonitor, previewMonitor };

// The one step from the state to what DisplayScreen paints. The capture surface and every
// monitor build their input here, so a monitor cannot show anything but what the outputs show.
namespace DisplayScreenInputs {

inline constexpr auto kLivePlaceholder = "Nothing live yet";
inline constexpr auto kPreviewPlaceholder = "Select a verse, word, or song to preview";

// `song` and `note` are those of the role's side.
DisplayScreenInput build(ScreenRole role, const VersesState& verses,
    const std::optional<LiveSong>& song, const std::optional<NoteDisplay>& note);

// The same, from the container's holders of the role's side.
DisplayScreenInput read(ScreenRole role, ProviderContainer& container);

// Whether a change of the verses state can change the role's input; the other fields (the
// other side, the deck, the loaded chapter, the videos) do not.
bool versesFieldsDiffer(ScreenRole role, const VersesState& a, const VersesState& b);

} // namespace DisplayScreenInputs
