/*
 * Builds the next notes state by copying the current one and moving the given changes over the
 * copy.
 */
#include "features/notes/providers/notes_state.h"

namespace {
// For fields that may themselves be empty: an absent value already means "keep", so emptying one
// needs the separate flag.
template<class T> void take(std::optional<T>& field, std::optional<T>& value, bool clear)
{
    if (clear)
        field.reset();
    else if (value)
        field = std::move(value);
}
// For fields that always hold something. An empty search query is still a present value and
// replaces the old one.
template<class T> void take(T& field, std::optional<T>& value)
{
    if (value)
        field = std::move(*value);
}
} // namespace

NotesState NotesState::copyWith(Changes changes) const
{
    NotesState next = *this;
    take(next.list, changes.list);
    take(next.searchQuery, changes.searchQuery);
    take(next.activeNoteId, changes.activeNoteId, changes.clearActiveId);
    take(next.activeNote, changes.activeNote, changes.clearActiveNote);
    take(next.baselineDelta, changes.baselineDelta, changes.clearBaseline);
    take(next.lifecycle, changes.lifecycle);
    take(next.dirty, changes.dirty);
    take(next.errorMessage, changes.errorMessage, changes.clearError);
    take(next.recovered, changes.recovered, changes.clearRecovered);
    return next;
}
