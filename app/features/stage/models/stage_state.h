#pragma once

#include "features/stage/models/live_bg.h"
#include "features/stage/models/note_display.h"
#include "features/stage/models/song_chunk_ref.h"
#include "features/stage/models/staged_strongs.h"
#include "features/stage/models/verse_ref.h"
#include "features/stage/models/word_entry.h"

#include <QString>
#include <optional>
#include <variant>

enum class StageSide { preview, live };

// The kinds of content a side can show, one at a time.
struct StagedWord {
    WordEntry entry;
    int page = 0;
};
struct StagedStrongsPage {
    StagedStrongs strongs;
    int page = 0;
};
// URL of a cloud background image.
struct StagedImage {
    QString url;
};
// File path of a local video.
struct StagedVideo {
    QString path;
};
using StageContent = std::variant<VerseRef, StagedWord, StagedStrongsPage, StagedImage, StagedVideo,
    SongChunkRef, NoteDisplay>;

// The slots of a side, one per kind of content, in the order of StageContent's kinds.
enum class StageSlot { verse, word, strongs, libraryImage, video, songChunk, note };

// What one side shows. Presenting keeps one slot filled; only a state received from a followed
// device may fill several. Pages are 0-based and stay when their entry is cleared; views clamp
// them.
struct StageSlots {
    std::optional<VerseRef> verse;
    std::optional<WordEntry> word;
    int wordPage = 0;
    std::optional<StagedStrongs> strongs;
    int strongsPage = 0;
    std::optional<QString> libraryImage;
    std::optional<QString> video;
    std::optional<SongChunkRef> songChunk;
    std::optional<NoteDisplay> note;

    bool operator==(const StageSlots&) const = default;
};

// What is in preview and what is on the outputs, and what the outputs show behind it.
struct StageState {
    StageSlots preview;
    StageSlots live;
    LiveBg liveBg = LiveBg::live;

    const StageSlots& side(StageSide which) const
    {
        return which == StageSide::preview ? preview : live;
    }
    StageSlots& side(StageSide which) { return which == StageSide::preview ? preview : live; }

    bool operator==(const StageState&) const = default;
};

namespace Stage {

// The one rule of a side: presenting empties every slot of the side (pages stay) and fills the
// content's own. Text content going live brings the live background back; a picture or video
// keeps a white or black screen (only clear gives way); a song chunk leaves it as it is.
StageState presented(StageState state, StageSide side, const StageContent& content);

// Every slot of the side emptied; the live background stays.
StageState cleared(StageState state, StageSide side);

// A content leaving without another in its place: the side's slot of that kind emptied, pages,
// the other slots and the background as they were. Presenting keeps one slot filled, so this
// empties the side when it shows that kind and changes nothing when it shows another.
StageState withdrawn(StageState state, StageSide side, StageSlot slot);

} // namespace Stage
