#pragma once

#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "fake_google_sign_in.h"
#include "features/auth/providers/auth_providers.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"
#include "support/local_service_fixture.h"

#include <QStringList>
#include <QTest>

// One report as AppErrorHandler would have received it.
struct SeenReport {
    QString code;
    QString error;
    QString context;
};

// Holders that stand in for the user-bound holders of later subsystems; each records its
// disposal in disposedHolders().
QStringList& disposedHolders();
extern const ValueProvider<int> firstBoundHolder;
extern const ValueProvider<int> secondBoundHolder;
extern const ValueProvider<int> thirdBoundHolder;

// The sign-in holders in a container of their own, over the local service, with the keyring
// in memory, a scripted sign-in component and reports collected instead of sent.
class AuthTest : public LocalServiceTest {
protected:
    AuthTest();
    ~AuthTest() override;

    // Gives a container the fixture's sign-in holders: the one of the fixture, or another one
    // over the same settings, standing for the program's next start.
    void overrideSignInHolders(ProviderContainer& target);
    // Points the service client somewhere else (a scripted or a dead server).
    void useServiceAt(const QString& baseUrl);

    AuthNotifier& auth() { return container.read(authNotifierProvider); }
    const AuthState& state() { return auth().state(); }
    ApiClient& api() { return container.read(apiClientProvider); }
    InMemorySecureStore& store()
    {
        return static_cast<InMemorySecureStore&>(container.read(secureStoreProvider));
    }
    FakeGoogleSignIn& google()
    {
        return static_cast<FakeGoogleSignIn&>(container.read(googleSignInProvider));
    }
    std::optional<QString> storedToken()
    {
        return store().peek(QString::fromLatin1(AuthService::kTokenKey));
    }

    // Creates the holder and waits for the stored session to be checked.
    bool restore();
    // Returns as soon as the condition holds; the limit only ends a test that would hang.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        return QTest::qWaitFor(condition, timeoutMs);
    }
    QStringList reportCodes() const;

    ProviderContainer container;
    std::vector<SeenReport> reports;
    QString serviceBaseUrl;
};
