/*
 * Produces the next search state from a copy, leaving the original untouched.
 */
#include "passage_search_state.h"

PassageSearchState PassageSearchState::copyWith(const Changes& changes) const
{
    PassageSearchState next = *this;
    if (changes.loading)
        next.loading = *changes.loading;
    if (changes.serverPending)
        next.serverPending = *changes.serverPending;
    // The clear flag wins over a new value given in the same change. An empty list is still a
    // value and differs from cleared matches.
    if (changes.clearMatches)
        next.matches.reset();
    else if (changes.matches)
        next.matches = changes.matches;
    if (changes.lastQuery)
        next.lastQuery = changes.lastQuery;
    if (changes.clearError)
        next.error.reset();
    else if (changes.error)
        next.error = changes.error;
    return next;
}
