#pragma once

#include "features/transcription/models/session_usage_state.h"
#include "platform/state/notifier.h"

struct User;

// Holds the usage of the current transcription session. Until transcription sessions exist
// there is never a running session: the figures are the signed-in user's monthly ones, and they
// follow every later record of that user.
class SessionUsageNotifier : public Notifier<SessionUsageState> {
public:
    explicit SessionUsageNotifier(Ref& ref);

    // The console has told the person that another device took the session over.
    void acknowledgeKick();
    // Forgets the running session; with the flag, because another device took it over, which
    // the console then tells the person.
    void clearLocal(bool kickedFromElsewhere = false);

private:
    // Takes the user's monthly figures, keeping everything else.
    void applyUserSnapshot(const User& user);
};

// User-bound: sign-out disposes it and the next read builds it from the next user.
extern const NotifierProvider<SessionUsageNotifier> sessionUsageProvider;
