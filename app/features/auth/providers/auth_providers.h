#pragma once

#include "features/auth/data/auth_repository.h"
#include "features/auth/providers/auth_notifier.h"
#include "features/auth/services/auth_service.h"
#include "features/auth/services/google_auth_service.h"
#include "platform/credentials/secure_store.h"
#include "platform/signin/google_sign_in.h"
#include "platform/state/notifier.h"

// The system's secret store (the keyring; memory only where there is none).
extern const ObjectProvider<SecureStore> secureStoreProvider;
// The process's sign-in component, not yet initialised.
extern const ObjectProvider<GoogleSignIn> googleSignInProvider;

extern const ObjectProvider<AuthRepository> authRepositoryProvider;
extern const ObjectProvider<AuthService> authServiceProvider;
extern const ObjectProvider<GoogleAuthService> googleAuthServiceProvider;
// The sign-in state of the whole program. Created by the router at start; never disposed.
extern const NotifierProvider<AuthNotifier> authNotifierProvider;
