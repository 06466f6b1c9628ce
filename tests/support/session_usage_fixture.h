#pragma once

#include "auth_test_fixture.h"
#include "core/modules/feature_registry.h"
#include "features/auth/providers/user_bound_providers.h"
#include "features/transcription/providers/session_usage_notifier.h"

#include <QSettings>

// The session-usage holder over the real sign-in, on the preference store a relaunch finds
// again; the session keys are cleared before and after each test.
class SessionUsageFixture : public AuthTest {
protected:
    SessionUsageFixture()
    {
        clearSessionKeys();
        // The program's own sign-out list, not the stand-ins of the auth tests.
        container.overrideWith(
            userBoundHoldersProvider, [](Ref&) { return userBoundHolders(featureModules()); });
    }
    ~SessionUsageFixture() override { clearSessionKeys(); }

    bool signIn()
    {
        store().put(QString::fromLatin1(AuthService::kTokenKey), token());
        return restore() && state().isAuthenticated();
    }
    User withFigures(qint64 used, qint64 limit)
    {
        User user = *state().user;
        user.monthlySecondsUsed = used;
        user.monthlySecondsLimit = limit;
        return user;
    }
    const SessionUsageState& sessionUsage() { return container.read(sessionUsageProvider).state(); }
    SessionUsageNotifier& notifier() { return container.read(sessionUsageProvider); }
    // What a launch after a quit builds: the holder anew on the same preference store.
    void relaunch() { container.invalidate(sessionUsageProvider); }

    static void clearSessionKeys()
    {
        QSettings prefs;
        for (const char* key :
            {SessionUsageNotifier::kSessionIdKey, SessionUsageNotifier::kStartedAtKey,
                SessionUsageNotifier::kUsedAtStartKey, SessionUsageNotifier::kLimitKey,
                SessionUsageNotifier::kPendingEndIdKey, SessionUsageNotifier::kPendingEndReasonKey})
            prefs.remove(QLatin1String(key));
    }
};
