#pragma once

#include <QString>
#include <optional>

// The program's locations. Every route is matched on the whole path.
namespace AppRoutes {
inline constexpr auto splash = "/";
inline constexpr auto login = "/login";
inline constexpr auto signup = "/signup";
inline constexpr auto forgotPassword = "/forgot-password";
inline constexpr auto resetPassword = "/reset-password";
inline constexpr auto liveDisplay = "/live-display";
inline constexpr auto followTranscript = "/follow/transcript";
inline constexpr auto profile = "/profile";
inline constexpr auto presenter = "/presenter";
inline constexpr auto followDisplay = "/follow/display";
inline constexpr auto admin = "/admin";
inline constexpr auto adminPeople = "/admin/people";
inline constexpr auto adminEvents = "/admin/events";
inline constexpr auto studio = "/studio";
} // namespace AppRoutes

enum class AppPage {
    splash,
    login,
    signup,
    forgotPassword,
    resetPassword,
    liveDisplay,
    profile,
    presenter,
    followDisplay,
    adminPeople,
    adminEvents,
    studio,
};

// The main shell's branches, by index; each keeps its own page while another is shown.
enum class ShellBranch { profile = 0, presenter = 1, followDisplay = 2, admin = 3, studio = 4 };
inline constexpr int kShellBranchCount = 5;

struct RouteMatch {
    AppPage page;
    std::optional<ShellBranch> branch; // none for the top-level pages
};

// The page of a path (without query); nothing for an unknown path and for the two paths that
// only forward.
std::optional<RouteMatch> matchRoute(const QString& path);
// "/admin" goes on to "/admin/people", "/follow/transcript" to "/follow/display".
std::optional<QString> forwardedLocation(const QString& path);
// The location a branch shows when it is opened for the first time.
QString branchInitialLocation(ShellBranch branch);
QString pageName(AppPage page);

bool isSignInPage(const QString& path);
bool isAdminPath(const QString& path);
// The path of a location: everything before "?" or "#".
QString pathOf(const QString& location);
