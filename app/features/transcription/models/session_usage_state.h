#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// The usage of the current transcription session against the user's monthly quota: which
// session this device runs (if any) and the quota figures taken at the last moment they were
// known (session start, session end, or the signed-in user's record).
struct SessionUsageState {
    std::optional<QString> sessionId;
    std::optional<QDateTime> sessionStartedAt;
    qint64 sessionStartUsedSeconds = 0;
    qint64 sessionLimitSeconds = 0;
    // True after another device took this device's session over, until the console says it
    // has told the person.
    bool sessionEndedElsewhere = false;

    // Never more than 2^30 seconds, so the figure stays an int wherever it is shown.
    static constexpr qint64 kMaxRemainingSeconds = qint64(1) << 30;

    struct Changes {
        std::optional<qint64> sessionStartUsedSeconds = std::nullopt;
        std::optional<qint64> sessionLimitSeconds = std::nullopt;
        std::optional<bool> sessionEndedElsewhere = std::nullopt;
        bool clearSessionId = false;
        bool clearSessionStartedAt = false;
    };
    // A session id is never set through here: a new session is a fresh state.
    SessionUsageState copyWith(const Changes& changes) const;

    bool hasRunningSession() const { return sessionId && sessionStartedAt; }

    // The seconds left this period at `nowMs` (ms since the epoch): the limit less the seconds
    // used, less the whole seconds of a running session; 0 under a limit of 1 s, never negative.
    qint64 liveRemainingSeconds(qint64 nowMs) const;

    bool operator==(const SessionUsageState&) const = default;
};
