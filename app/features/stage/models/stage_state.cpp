/*
 * Holds the rules for changing what the preview and live sides show. Each function takes a state
 * by value, changes that copy and returns it, so a caller must use the result. Presenting clears
 * the side first and then fills one slot, while withdrawing empties one slot and touches nothing
 * else.
 */
#include "features/stage/models/stage_state.h"

size_t qHash(const SongChunkRef& ref, size_t seed) noexcept
{
    // Mixes in both fields that equality compares, so equal references hash alike; the std::hash
    // specialisation uses this too.
    return qHashMulti(seed, ref.songId, ref.ordinal);
}

namespace Stage {

StageState cleared(StageState state, StageSide side)
{
    StageSlots& held = state.side(side);
    StageSlots emptied;
    // The pages are carried over before the old slots are replaced; otherwise both would fall back
    // to 0.
    emptied.wordPage = held.wordPage;
    emptied.strongsPage = held.strongsPage;
    held = std::move(emptied);
    return state;
}

StageState withdrawn(StageState state, StageSide side, StageSlot slot)
{
    StageSlots& held = state.side(side);
    switch (slot) {
    case StageSlot::verse:
        held.verse.reset();
        break;
    case StageSlot::word:
        held.word.reset();
        break;
    case StageSlot::strongs:
        held.strongs.reset();
        break;
    case StageSlot::libraryImage:
        held.libraryImage.reset();
        break;
    case StageSlot::video:
        held.video.reset();
        break;
    case StageSlot::songChunk:
        held.songChunk.reset();
        break;
    case StageSlot::note:
        held.note.reset();
        break;
    }
    return state;
}

StageState presented(StageState state, StageSide side, const StageContent& content)
{
    state = cleared(std::move(state), side);
    StageSlots& held = state.side(side);
    // The background to set if the content goes live; empty means leave it alone.
    std::optional<LiveBg> background = LiveBg::live;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, VerseRef>) {
                held.verse = value;
            } else if constexpr (std::is_same_v<T, StagedWord>) {
                // The page comes with the content here, replacing the one kept by the clearing: a
                // side at page 2 shows page 0 when the new word says 0.
                held.word = value.entry;
                held.wordPage = value.page;
            } else if constexpr (std::is_same_v<T, StagedStrongsPage>) {
                held.strongs = value.strongs;
                held.strongsPage = value.page;
            } else if constexpr (std::is_same_v<T, StagedImage>) {
                held.libraryImage = value.url;
                // A picture going live on a white screen leaves it white, but on clear the
                // background turns to live, since clear would hide the picture.
                if (state.liveBg != LiveBg::clear)
                    background = state.liveBg;
            } else if constexpr (std::is_same_v<T, StagedVideo>) {
                held.video = value.path;
                if (state.liveBg != LiveBg::clear)
                    background = state.liveBg;
            } else if constexpr (std::is_same_v<T, SongChunkRef>) {
                held.songChunk = value;
                background = std::nullopt;
            } else {
                // Takes the one kind left, NoteDisplay; a kind added to StageContent needs its own
                // branch above.
                held.note = value;
            }
        },
        content);
    // Presenting in preview must not alter what the outputs show.
    if (side == StageSide::live && background)
        state.liveBg = *background;
    return state;
}

} // namespace Stage
