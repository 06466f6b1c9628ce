/*
 * Holds the table of pages and the rules that read a path. A location goes through pathOf() first,
 * because the other functions compare bare paths and a query would make them miss. Paths that only
 * forward have no table entry, so callers must ask forwardedLocation() before they take a failed
 * matchRoute() for an unknown place.
 */
#include "routes.h"

#include <QHash>
#include <QRegularExpression>

namespace {

struct Entry {
    AppPage page;
    std::optional<ShellBranch> branch;
    const char* name;
};

const QHash<QString, Entry>& table()
{
    using namespace AppRoutes;
    // Built on the first call and shared from then on. A new page needs its entry here, or
    // matchRoute() does not find it and the router falls back to the presenter.
    static const QHash<QString, Entry> entries {
        {splash, {AppPage::splash, std::nullopt, "SplashPage"}},
        {login, {AppPage::login, std::nullopt, "LoginPage"}},
        {signup, {AppPage::signup, std::nullopt, "SignupPage"}},
        {forgotPassword, {AppPage::forgotPassword, std::nullopt, "ForgotPasswordPage"}},
        {resetPassword, {AppPage::resetPassword, std::nullopt, "ResetPasswordPage"}},
        {liveDisplay, {AppPage::liveDisplay, std::nullopt, "LiveDisplayPage"}},
        {profile, {AppPage::profile, ShellBranch::profile, "ProfilePage"}},
        {presenter, {AppPage::presenter, ShellBranch::presenter, "PresenterPage"}},
        {followDisplay, {AppPage::followDisplay, ShellBranch::followDisplay, "FollowDisplayPage"}},
        {adminPeople, {AppPage::adminPeople, ShellBranch::admin, "AdminPeoplePage"}},
        {adminEvents, {AppPage::adminEvents, ShellBranch::admin, "AdminEventsPage"}},
        {studio, {AppPage::studio, ShellBranch::studio, "StudioPage"}},
    };
    return entries;
}

} // namespace

std::optional<RouteMatch> matchRoute(const QString& path)
{
    // The match is exact, including case and any trailing slash.
    const auto it = table().constFind(path);
    if (it == table().constEnd())
        return std::nullopt;
    return RouteMatch {it->page, it->branch};
}

std::optional<QString> forwardedLocation(const QString& path)
{
    // Each target must have a table entry or forward on to one that does; a circle would use up
    // the router's hops.
    if (path == QLatin1String(AppRoutes::admin))
        return QString::fromLatin1(AppRoutes::adminPeople);
    if (path == QLatin1String(AppRoutes::followTranscript))
        return QString::fromLatin1(AppRoutes::followDisplay);
    return std::nullopt;
}

QString branchInitialLocation(ShellBranch branch)
{
    switch (branch) {
    case ShellBranch::profile:
        return QString::fromLatin1(AppRoutes::profile);
    case ShellBranch::presenter:
        return QString::fromLatin1(AppRoutes::presenter);
    case ShellBranch::followDisplay:
        return QString::fromLatin1(AppRoutes::followDisplay);
    case ShellBranch::admin:
        return QString::fromLatin1(AppRoutes::adminPeople);
    case ShellBranch::studio:
        return QString::fromLatin1(AppRoutes::studio);
    }
    // Reached only by a value outside the enumerators listed above.
    return QString::fromLatin1(AppRoutes::presenter);
}

QString pageName(AppPage page)
{
    // The hash has no fixed order, so the answer is definite only while each page has a single
    // entry.
    for (const Entry& entry : table()) {
        if (entry.page == page)
            return QLatin1String(entry.name);
    }
    return QString();
}

bool isSignInPage(const QString& path)
{
    using namespace AppRoutes;
    return path == QLatin1String(login) || path == QLatin1String(signup)
        || path == QLatin1String(forgotPassword) || path == QLatin1String(resetPassword);
}

bool isAdminPath(const QString& path)
{
    // The slash in the prefix keeps a path such as "/administrator" out. Paths below "/admin/"
    // count even when no page matches them.
    return path == QLatin1String(AppRoutes::admin) || path.startsWith(QLatin1String("/admin/"));
}

QString pathOf(const QString& location)
{
    // Cuts at whichever mark comes first: "/a?b=1#c" becomes "/a".
    const qsizetype end = location.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    return end < 0 ? location : location.left(end);
}
