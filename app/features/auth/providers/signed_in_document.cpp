// The signed-in user's preferences document as the synced preferences in core read it.

#include "core/providers/synced_preference.h"
#include "features/auth/providers/auth_providers.h"
#include "platform/state/ref.h"

namespace synced_preference_detail {

// Empty both when nobody is signed in and when the user has no document; a caller that must tell
// these apart needs the id from readSignedIn.
std::optional<QJsonObject> watchSignedInDocument(Ref& ref)
{
    const AuthState auth = ref.watchState(authNotifierProvider);
    return auth.user ? auth.user->displaySettings : std::nullopt;
}

std::pair<std::optional<QString>, std::optional<QJsonObject>> readSignedIn(Ref& ref)
{
    const AuthState& auth = ref.read(authNotifierProvider).state();
    if (!auth.user)
        return {std::nullopt, std::nullopt};
    // An id with an empty document means a signed-in user without stored preferences.
    return {auth.user->id, auth.user->displaySettings};
}

void listenSignedIn(Ref& ref,
    std::function<void(const std::optional<QString>&, const std::optional<QJsonObject>&)> callback)
{
    // Nothing here compares with the previous state, so the callback must cope with an unchanged
    // id and document.
    ref.listen(authNotifierProvider, [callback = std::move(callback)](const AuthState& auth) {
        if (!auth.user)
            callback(std::nullopt, std::nullopt);
        else
            callback(auth.user->id, auth.user->displaySettings);
    });
}

} // namespace synced_preference_detail
