/*
 * Builds the next state by applying the given changes to a copy, with one helper for plain fields
 * and one for fields that can be empty.
 */
#include "verses_state.h"

namespace {

template<class T> void keepOrSet(T& field, const std::optional<T>& value)
{
    if (value)
        field = *value;
}

template<class T>
void keepSetOrClear(std::optional<T>& field, const std::optional<T>& value, bool clear)
{
    // Clearing is tested first, so it beats a value passed alongside it.
    if (clear)
        field.reset();
    else if (value)
        field = *value;
}

} // namespace

VersesState VersesState::copyWith(const VersesStateChanges& c) const
{
    VersesState next = *this;
    // The fixed false means a loaded field can be replaced here but not emptied.
    keepSetOrClear(next.loadedBook, c.loadedBook, false);
    keepSetOrClear(next.loadedChapter, c.loadedChapter, false);
    keepSetOrClear(next.loadedVersion, c.loadedVersion, false);
    keepOrSet(next.verses, c.verses);
    keepSetOrClear(next.selectedVerse, c.selectedVerse, c.clearSelected);
    keepOrSet(next.deck, c.deck);
    keepOrSet(next.loading, c.loading);
    keepSetOrClear(next.error, c.error, c.clearError);
    return next;
}
