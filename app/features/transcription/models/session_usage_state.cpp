#include "features/transcription/models/session_usage_state.h"

#include <algorithm>

SessionUsageState SessionUsageState::copyWith(const Changes& changes) const
{
    SessionUsageState next = *this;
    if (changes.clearSessionId)
        next.sessionId.reset();
    if (changes.clearSessionStartedAt)
        next.sessionStartedAt.reset();
    if (changes.sessionStartUsedSeconds)
        next.sessionStartUsedSeconds = *changes.sessionStartUsedSeconds;
    if (changes.sessionLimitSeconds)
        next.sessionLimitSeconds = *changes.sessionLimitSeconds;
    if (changes.sessionEndedElsewhere)
        next.sessionEndedElsewhere = *changes.sessionEndedElsewhere;
    return next;
}

qint64 SessionUsageState::liveRemainingSeconds(qint64 nowMs) const
{
    if (sessionLimitSeconds < 1)
        return 0;
    // The figures come from the service: keep the arithmetic clear of overflow whatever they are.
    const auto clampSeconds = [](qint64 v) {
        return std::clamp(v, -kMaxRemainingSeconds * 4, kMaxRemainingSeconds * 4);
    };
    qint64 remaining = clampSeconds(sessionLimitSeconds) - clampSeconds(sessionStartUsedSeconds);
    if (hasRunningSession() && sessionStartedAt->isValid()) {
        // Whole seconds, truncated towards zero (a start in the future counts as negative time).
        const qint64 elapsedMs = nowMs - sessionStartedAt->toMSecsSinceEpoch();
        remaining -= clampSeconds(elapsedMs / 1000);
    }
    return std::clamp<qint64>(remaining, 0, kMaxRemainingSeconds);
}
