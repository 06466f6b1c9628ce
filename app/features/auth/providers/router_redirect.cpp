#include "router_redirect.h"

#include "core/config/routes.h"
#include "features/auth/providers/auth_providers.h"
#include "platform/state/ref.h"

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

RouteGuard authRouteGuard(std::function<AuthState()> authState)
{
    return [authState = std::move(authState)](
               const QString& path, const std::optional<QString>& pendingLocation) {
        return appRedirect(path, authState(), pendingLocation);
    };
}

void AuthChangeNotifier::onAuthState(const AuthState& state)
{
    if (m_lastStatus == state.status)
        return;
    m_lastStatus = state.status;
    emit changed();
}

const ObjectProvider<AppRouter> routerProvider {
    "routerProvider", [](Ref& ref) {
        ProviderContainer* container = &ref.container();
        auto router = std::make_unique<AppRouter>(
            authRouteGuard([container] { return container->read(authNotifierProvider).state(); }));
        auto* notifier = new AuthChangeNotifier(router.get());
        QObject::connect(notifier, &AuthChangeNotifier::changed, router.get(), &AppRouter::refresh);
        ref.listen(authNotifierProvider,
            [notifier](const AuthState& state) { notifier->onAuthState(state); });
        return router;
    }};
