#pragma once

#include "features/stage/models/stage_state.h"
#include "features/stage/render/display_screen.h"

#include <optional>

class ProviderContainer;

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
DisplayScreenInput build(ScreenRole role, const StageSlots& side, LiveBg liveBg,
    const std::optional<LiveSong>& song, const std::optional<NoteDisplay>& note);

// The pages of the entry a side shows: a Strong's entry wins over a word; none gives 0 pages.
// The page is the stored one clamped to the pages there are (0 without pages).
struct EntryPaging {
    int pageCount = 0;
    int page = 0;
    bool strongs = false;
};
EntryPaging entryPaging(const std::optional<WordEntry>& word, int wordPage,
    const std::optional<StagedStrongs>& strongs, int strongsPage);

// The same, from the container's holders of the role's side.
DisplayScreenInput read(ScreenRole role, ProviderContainer& container);

// Whether a change of the stage can change the role's input (its side and, live, the
// background).
bool stageFieldsDiffer(ScreenRole role, const StageState& a, const StageState& b);

} // namespace DisplayScreenInputs
