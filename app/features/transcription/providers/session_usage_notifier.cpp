#include "features/transcription/providers/session_usage_notifier.h"

#include "features/auth/providers/auth_providers.h"
#include "platform/state/ref.h"

SessionUsageNotifier::SessionUsageNotifier(Ref& ref)
    : Notifier(ref)
{
    if (const auto& user = ref.read(authNotifierProvider).state().user)
        applyUserSnapshot(*user);
    ref.listen(authNotifierProvider, [this](const AuthState& auth) {
        // While a session runs its own figures are newer than the user record's.
        if (auth.user && !state().hasRunningSession())
            applyUserSnapshot(*auth.user);
    });
}

void SessionUsageNotifier::acknowledgeKick()
{
    setState(state().copyWith({.sessionEndedElsewhere = false}));
}

void SessionUsageNotifier::clearLocal(bool kickedFromElsewhere)
{
    setState(state().copyWith(
        {.sessionEndedElsewhere = kickedFromElsewhere ? std::optional(true) : std::nullopt,
            .clearSessionId = true,
            .clearSessionStartedAt = true}));
}

void SessionUsageNotifier::applyUserSnapshot(const User& user)
{
    setState(state().copyWith({.sessionStartUsedSeconds = user.monthlySecondsUsed,
        .sessionLimitSeconds = user.monthlySecondsLimit}));
}

const NotifierProvider<SessionUsageNotifier> sessionUsageProvider {
    "sessionUsageProvider", [](Ref& ref) { return std::make_unique<SessionUsageNotifier>(ref); }};
