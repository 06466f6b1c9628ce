#include "features/follow/render/follow_display_input.h"

#include "features/stage/models/stage_state.h"
#include "features/stage/render/display_screen_input.h"

namespace FollowDisplay {

DisplayScreenInput input(const StageState& stage, const std::optional<LiveSong>& song,
    const std::optional<NoteDisplay>& note)
{
    // The follower's own song and note come from what the followed device sent, and it plays
    // no video: the rest of the live side is the stage's.
    StageSlots live = stage.live;
    live.video.reset();
    live.songChunk.reset();
    live.note.reset();
    // The page is an output of its own: the presenter's live side, whole and unframed. Nothing
    // plays a video under it, so a video background shows as its poster.
    DisplayScreenInput in
        = DisplayScreenInputs::build(ScreenRole::output, live, stage.liveBg, song, note);
    in.transparentOverVideo = false;
    in.placeholder = QString::fromUtf8(kPlaceholder);
    const bool anyContent
        = in.verse || in.word || in.strongs || in.libraryImageUrl || in.song || in.note;
    in.showPlaceholder = stage.liveBg == LiveBg::live && !anyContent;
    return in;
}

QRgb pageColor(const StageState& stage, const DisplaySettings& settings)
{
    if (stage.liveBg == LiveBg::white)
        return 0xFFFFFFFF;
    if (stage.liveBg == LiveBg::black)
        return 0xFF000000;
    return settings.bgColor;
}

} // namespace FollowDisplay
