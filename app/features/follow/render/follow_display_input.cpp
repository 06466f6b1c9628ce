#include "features/follow/render/follow_display_input.h"

#include "features/stage/render/display_screen_input.h"
#include "features/verses/models/verses_state.h"

namespace FollowDisplay {

DisplayScreenInput input(const VersesState& verses, const std::optional<LiveSong>& song,
    const std::optional<NoteDisplay>& note)
{
    StageSlots live;
    live.verse = verses.liveVerse;
    live.word = verses.liveWord;
    live.wordPage = verses.liveWordPage;
    live.strongs = verses.liveStrongs;
    live.strongsPage = verses.liveStrongsPage;
    live.libraryImage = verses.liveLibraryImage;
    // The page is an output of its own: the presenter's live side, whole and unframed. Nothing
    // plays a video under it, so a video background shows as its poster.
    DisplayScreenInput in
        = DisplayScreenInputs::build(ScreenRole::output, live, verses.liveBg, song, note);
    in.transparentOverVideo = false;
    in.placeholder = QString::fromUtf8(kPlaceholder);
    const bool anyContent
        = in.verse || in.word || in.strongs || in.libraryImageUrl || in.song || in.note;
    in.showPlaceholder = verses.liveBg == LiveBg::live && !anyContent;
    return in;
}

QRgb pageColor(const VersesState& verses, const DisplaySettings& settings)
{
    if (verses.liveBg == LiveBg::white)
        return 0xFFFFFFFF;
    if (verses.liveBg == LiveBg::black)
        return 0xFF000000;
    return settings.bgColor;
}

} // namespace FollowDisplay
