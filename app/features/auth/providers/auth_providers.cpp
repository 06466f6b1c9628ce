/*
 * Builds the sign-in objects and wires them together through Ref. The keychain store goes into the
 * token service, the loopback sign-in component into the Google service and the API client into
 * the repository. The state notifier receives the Ref itself instead of finished collaborators.
 */
#include "auth_providers.h"

#include "core/async/clock.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client_provider.h"
#include "platform/credentials/keychain_secure_store.h"
#include "platform/signin/loopback_google_sign_in.h"
#include "platform/state/ref.h"

// The return type is spelled out because make_unique yields a pointer to the concrete class, while
// the holder is declared for the interface.
const ObjectProvider<SecureStore> secureStoreProvider {"secureStoreProvider",
    [](Ref&) -> std::unique_ptr<SecureStore> { return std::make_unique<KeychainSecureStore>(); }};

const ObjectProvider<GoogleSignIn> googleSignInProvider {
    "googleSignInProvider", [](Ref& ref) -> std::unique_ptr<GoogleSignIn> {
        return std::make_unique<LoopbackGoogleSignIn>(ref.read(clockProvider));
    }};

// Holders that keep a reference to another holder watch it, so they never outlive it.
const ObjectProvider<AuthRepository> authRepositoryProvider {"authRepositoryProvider",
    [](Ref& ref) { return std::make_unique<AuthRepository>(ref.watch(apiClientProvider)); }};

const ObjectProvider<AuthService> authServiceProvider {
    "authServiceProvider", [](Ref& ref) {
        return std::make_unique<AuthService>(
            ref.watch(secureStoreProvider), ref.read(clockProvider));
    }};

const ObjectProvider<GoogleAuthService> googleAuthServiceProvider {
    "googleAuthServiceProvider", [](Ref& ref) {
        // The settings are read when the service is built, and it keeps that configuration for its
        // lifetime.
        return std::make_unique<GoogleAuthService>(ref.watch(googleSignInProvider),
            GoogleAuthService::configuredClients(), ref.read(errorReportingProvider),
            ref.read(clockProvider));
    }};

const NotifierProvider<AuthNotifier> authNotifierProvider {
    "authNotifierProvider", [](Ref& ref) { return std::make_unique<AuthNotifier>(ref); }};
