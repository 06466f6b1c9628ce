/*
 * Keeps the current location and settles each request for a new one in navigate(), which the
 * constructor and every public move go through. A request passes the guard, then forwarding, then
 * the page table, and starts over whenever one of them names another place. Only a settled
 * location becomes current and is announced.
 */
#include "app_router.h"

#include <QDebug>

namespace {
// Redirects and forwards settle in a few steps; more means the rules disagree with each other.
constexpr int kMaxHops = 10;
} // namespace

AppRouter::AppRouter(RouteGuard guard, QObject* parent)
    : QObject(parent)
    , m_guard(std::move(guard))
{
    navigate(QString::fromLatin1(AppRoutes::splash), {});
}

AppPage AppRouter::page() const
{
    const auto match = matchRoute(path());
    return match ? match->page : AppPage::splash;
}

std::optional<ShellBranch> AppRouter::branch() const
{
    const auto match = matchRoute(path());
    return match ? match->branch : std::nullopt;
}

void AppRouter::go(const QString& location, const QVariant& extra)
{
    navigate(location, extra);
}

void AppRouter::goBranch(ShellBranch branch)
{
    const QString remembered = branchLocation(branch);
    navigate(remembered.isEmpty() ? branchInitialLocation(branch) : remembered, {});
}

QString AppRouter::branchLocation(ShellBranch branch) const
{
    return m_branchLocations[size_t(branch)];
}

void AppRouter::refresh()
{
    // Nothing is announced unless the guard now leads elsewhere.
    navigate(m_location, m_extra);
}

void AppRouter::navigate(QString location, QVariant extra)
{
    for (int hop = 0; hop < kMaxHops; ++hop) {
        const QString target = pathOf(location);
        const RedirectResult redirect = m_guard(target, m_pendingLocation);
        // Kept before the outcome is known, so the guard's next call, on this hop or a later
        // navigation, sees this decision.
        m_pendingLocation = redirect.pendingLocation;
        if (redirect.location && *redirect.location != target) {
            location = *redirect.location;
            // The extra was meant for the place asked for, so a redirect drops it; a forward keeps
            // it.
            extra = {};
            continue;
        }
        // Forwarding and the fallback for unknown places come after the guard let the location
        // through; the guard then looks at where they lead.
        if (const auto forward = forwardedLocation(target)) {
            location = *forward;
            continue;
        }
        const auto match = matchRoute(target);
        if (!match) {
            location = QString::fromLatin1(AppRoutes::presenter);
            continue;
        }
        if (match->branch)
            m_branchLocations[size_t(*match->branch)] = location;
        if (location == m_location && extra == m_extra)
            return;
        m_location = location;
        m_extra = extra;
        emit locationChanged();
        return;
    }
    // After ten hops the current location, its extra and the branch memory stay as they were.
    qWarning().noquote() << "Router: no settled location for" << location;
}
