/*
 * Builds the next casting state by copying the current one and overwriting just the fields that a
 * change set names.
 */
#include "casting_state.h"

CastingState CastingState::copyWith(const CastingStateChanges& changes) const
{
    CastingState next = *this;
    if (changes.displays)
        next.displays = *changes.displays;
    if (changes.activeDisplayIds)
        next.activeDisplayIds = *changes.activeDisplayIds;
    if (changes.browserTabActive)
        next.browserTabActive = *changes.browserTabActive;
    if (changes.dropdownOpen)
        next.dropdownOpen = *changes.dropdownOpen;
    // An empty optional means "keep", so only the flag can empty the error.
    if (changes.clearVideoError)
        next.videoError.reset();
    else if (changes.videoError)
        next.videoError = changes.videoError;
    if (changes.clearBrowserPageError)
        next.browserPageError.reset();
    else if (changes.browserPageError)
        next.browserPageError = changes.browserPageError;
    return next;
}
