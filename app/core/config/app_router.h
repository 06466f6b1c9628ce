#pragma once

#include "core/config/routes.h"
#include "features/auth/models/auth_state.h"
#include "platform/state/provider.h"

#include <QObject>
#include <QVariant>
#include <array>
#include <functional>
#include <optional>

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

// The router's model: where the program is, which branch of the main shell that is and what
// each branch showed last. Every navigation and every sign-in status change runs the route
// guard (appRedirect); forwarding routes and unknown locations are resolved after it.
class AppRouter : public QObject {
    Q_OBJECT
public:
    using AuthStateSource = std::function<AuthState()>;

    explicit AppRouter(AuthStateSource authState, QObject* parent = nullptr);

    // The current location with its query, its path, and the page shown there.
    QString location() const { return m_location; }
    QString path() const { return pathOf(m_location); }
    AppPage page() const;
    std::optional<ShellBranch> branch() const;
    // The value a navigation carried along (the e-mail for "/reset-password").
    QVariant extra() const { return m_extra; }

    // Goes to a location, replacing the page on top of its branch.
    void go(const QString& location, const QVariant& extra = {});
    // Shows a branch of the main shell again where it was left, or at its first page.
    void goBranch(ShellBranch branch);
    QString branchLocation(ShellBranch branch) const;
    bool isBranchBuilt(ShellBranch branch) const { return !branchLocation(branch).isEmpty(); }

    // Runs the route guard again where the program is (the sign-in status changed).
    void refresh();

    std::optional<QString> pendingLocation() const { return m_pendingLocation; }

signals:
    void locationChanged();

private:
    void navigate(QString location, QVariant extra);

    AuthStateSource m_authState;
    QString m_location;
    QVariant m_extra;
    std::optional<QString> m_pendingLocation;
    std::array<QString, kShellBranchCount> m_branchLocations;
};

// The router, built on the first build of the root view and kept for the life of the process.
// Building it creates the sign-in holder, which starts the session restore.
extern const ObjectProvider<AppRouter> routerProvider;
