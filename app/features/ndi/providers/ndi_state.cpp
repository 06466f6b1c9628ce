#include "ndi_state.h"

NdiState NdiState::copyWith(const NdiStateChanges& changes) const
{
    NdiState next = *this;
    if (changes.isActive)
        next.isActive = *changes.isActive;
    if (changes.clearActiveName)
        next.activeName.reset();
    else if (changes.activeName)
        next.activeName = changes.activeName;
    if (changes.clearError)
        next.lastError.reset();
    else if (changes.lastError)
        next.lastError = changes.lastError;
    if (changes.videoFeedActive)
        next.videoFeedActive = *changes.videoFeedActive;
    return next;
}
