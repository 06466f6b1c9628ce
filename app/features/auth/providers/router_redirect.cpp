#include "router_redirect.h"

#include "core/config/routes.h"

RedirectResult appRedirect(
    const QString& path, const AuthState& auth, const std::optional<QString>& pendingLocation)
{
    const QString presenter = QString::fromLatin1(AppRoutes::presenter);
    const QString login = QString::fromLatin1(AppRoutes::login);
    const bool signedIn = auth.status == AuthStatus::authenticated;

    // 1. The live display is for anyone, at any time.
    if (path == QLatin1String(AppRoutes::liveDisplay))
        return {std::nullopt, pendingLocation};

    // 2. While the stored session is checked, wait on the splash page and remember the way.
    if (!auth.initialized) {
        if (path == QLatin1String(AppRoutes::splash))
            return {std::nullopt, pendingLocation};
        return {QString::fromLatin1(AppRoutes::splash), path};
    }

    // 3. The splash page sends on: to the remembered location after a restored session.
    if (path == QLatin1String(AppRoutes::splash)) {
        if (!signedIn)
            return {login, pendingLocation};
        if (pendingLocation && *pendingLocation != QLatin1String(AppRoutes::splash))
            return {*pendingLocation, std::nullopt};
        return {presenter, std::nullopt};
    }

    // 4. A sign-in in progress or a failed one keeps its page and message.
    if (auth.status == AuthStatus::loading || auth.status == AuthStatus::error)
        return {std::nullopt, pendingLocation};

    // 5. and 6. Sign-in pages are for the signed-out, everything else for the signed-in.
    if (signedIn && isSignInPage(path))
        return {presenter, pendingLocation};
    if (!signedIn && !isSignInPage(path))
        return {login, pendingLocation};

    // 7. Administration is for administrators.
    if (isAdminPath(path) && !(auth.user && auth.user->isAdmin))
        return {presenter, pendingLocation};

    return {std::nullopt, pendingLocation};
}
