#pragma once

#include "core/config/routes.h"
#include "platform/state/provider.h"

#include <QObject>
#include <QVariant>
#include <array>
#include <functional>
#include <optional>

struct RedirectResult {
    // Where to go instead; none to stay.
    std::optional<QString> location;
    // The remembered location after this decision.
    std::optional<QString> pendingLocation;
};

// Decides each navigation from the target path (no query) and the location remembered while
// the stored session was being checked. The sign-in feature supplies it (appRedirect).
using RouteGuard = std::function<RedirectResult(
    const QString& path, const std::optional<QString>& pendingLocation)>;

// The router's model: where the program is, which branch of the main shell that is and what
// each branch showed last. Every navigation and every sign-in status change runs the route
// guard (appRedirect); forwarding routes and unknown locations are resolved after it.
class AppRouter : public QObject {
    Q_OBJECT
public:
    explicit AppRouter(RouteGuard guard, QObject* parent = nullptr);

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

    RouteGuard m_guard;
    QString m_location;
    QVariant m_extra;
    std::optional<QString> m_pendingLocation;
    std::array<QString, kShellBranchCount> m_branchLocations;
};

// The router, built on the first build of the root view and kept for the life of the process.
// Building it creates the sign-in holder, which starts the session restore. The sign-in feature
// defines it (features/auth/providers/router_redirect.cpp): the router's guard is its rule.
extern const ObjectProvider<AppRouter> routerProvider;
