#include "user_prefs_publisher.h"

#include "features/auth/providers/auth_providers.h"
#include "platform/state/ref.h"

const ObjectProvider<UserPrefsPublisher> userPrefsPublisherProvider {
    "userPrefsPublisherProvider", [](Ref& ref) {
        const AuthState& auth = ref.read(authNotifierProvider).state();
        return std::make_unique<UserPrefsPublisher>(auth.user ? auth.user->id : QString());
    }};
