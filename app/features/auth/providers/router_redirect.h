#pragma once

#include "core/config/app_router.h"
#include "features/auth/models/auth_state.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// The route guard, one pure decision from the target path (no query), the sign-in state and
// the location remembered while the stored session was being checked.
RedirectResult appRedirect(
    const QString& path, const AuthState& auth, const std::optional<QString>& pendingLocation);

// The router's guard: appRedirect over the sign-in state the source gives at each navigation.
RouteGuard authRouteGuard(std::function<AuthState()> authState);

// Tells the router when the sign-in status changes; a new user record or message under the
// same status is not news to the router.
class AuthChangeNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void onAuthState(const AuthState& state);

signals:
    void changed();

private:
    std::optional<AuthStatus> m_lastStatus;
};
