#include "features/follow/render/follow_display_input.h"

#include "features/verses/models/verses_state.h"

namespace FollowDisplay {

DisplayScreenInput input(const VersesState& verses, const std::optional<LiveSong>& song,
    const std::optional<NoteDisplay>& note)
{
    const bool live = verses.liveBg == LiveBg::live;
    DisplayScreenInput in;
    in.placeholder = QString::fromUtf8(kPlaceholder);
    if (verses.liveBg == LiveBg::white)
        in.backgroundColor = 0xFFFFFFFF;
    else if (verses.liveBg == LiveBg::black)
        in.backgroundColor = 0xFF000000;
    if (live) {
        in.verse = verses.liveVerse;
        in.word = verses.liveWord;
        in.strongs = verses.liveStrongs;
        in.libraryImageUrl = verses.liveLibraryImage;
        in.song = song;
        in.note = note;
    }
    const bool anyContent
        = in.verse || in.word || in.strongs || in.libraryImageUrl || in.song || in.note;
    in.showPlaceholder = live && !anyContent;
    in.wordPage = verses.liveStrongs ? 0 : verses.liveWordPage;
    in.strongsPage = verses.liveStrongs ? verses.liveStrongsPage : 0;
    in.framed = false;
    in.transparentOverVideo = false;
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
