#include "auth_test_fixture.h"

#include "core/async/clock.h"
#include "core/db/database_worker.h"
#include "core/services/api_client_provider.h"
#include "features/auth/providers/auth_notifier.h"
#include "features/auth/providers/user_bound_providers.h"
#include "features/display_settings/providers/signed_in_bible_prefs.h"
#include "platform/state/ref.h"

#include <QSettings>

QStringList& disposedHolders()
{
    static QStringList names;
    return names;
}

namespace {
ValueProvider<int>::Recipe recording(const char* name)
{
    return [name](Ref& ref) {
        ref.onDispose([name] { disposedHolders().append(QLatin1String(name)); });
        return 1;
    };
}
} // namespace

const ValueProvider<int> firstBoundHolder {"firstBoundHolder", recording("first")};
const ValueProvider<int> secondBoundHolder {"secondBoundHolder", recording("second")};
const ValueProvider<int> thirdBoundHolder {"thirdBoundHolder", recording("third")};

AuthTest::AuthTest()
    : serviceBaseUrl(baseUrl())
{
    disposedHolders().clear();
    QSettings().remove(QLatin1String(AuthNotifier::kSignedOutKey));
    overrideSignInHolders(container);
}

AuthTest::~AuthTest()
{
    // What the test left in flight (a verse looked up for a detection, a session saved) is let
    // finish while the holders still stand: a coroutine that awaits the database when the
    // event loop stops for good is never resumed, and never freed.
    QTest::qWaitFor([] { return DatabaseWorker::jobsAwaited() == 0; }, 10000);
}

void AuthTest::overrideSignInHolders(ProviderContainer& target)
{
    target.overrideWith(secureStoreProvider, [](Ref& ref) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
    });
    target.overrideWith(googleSignInProvider,
        [](Ref&) -> std::unique_ptr<GoogleSignIn> { return std::make_unique<FakeGoogleSignIn>(); });
    target.overrideWith(errorReportingProvider, [this](Ref&) {
        return ErrorReporting {
            .report =
                [this](const QString& code, std::exception_ptr error, const QString& context,
                    const QString&) {
                    reports.push_back({code, errorText(error), context});
                },
            .setToken = [](const std::optional<QString>&) {},
        };
    });
    target.overrideWith(
        apiClientProvider, [this](Ref&) { return std::make_unique<ApiClient>(serviceBaseUrl); });
    useSignedInBiblePrefs(target);
    // Deliberately not in declaration order, so the test sees the list's order.
    target.overrideWith(userBoundHoldersProvider, [](Ref&) {
        return std::vector<UserBoundHolder> {
            userBound(secondBoundHolder), userBound(firstBoundHolder), userBound(thirdBoundHolder)};
    });
}

void AuthTest::useServiceAt(const QString& url)
{
    serviceBaseUrl = url;
}

bool AuthTest::restore()
{
    auth();
    return waitFor([this] { return state().initialized; });
}

QStringList AuthTest::reportCodes() const
{
    QStringList codes;
    for (const SeenReport& report : reports)
        codes.append(report.code);
    return codes;
}
