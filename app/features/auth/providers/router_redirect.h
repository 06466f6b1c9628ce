#pragma once

#include "features/auth/models/auth_state.h"

#include <QString>
#include <optional>

struct RedirectResult {
    // Where to go instead; none to stay.
    std::optional<QString> location;
    // The remembered location after this decision.
    std::optional<QString> pendingLocation;
};

// The route guard, one pure decision from the target path (no query), the sign-in state and
// the location remembered while the stored session was being checked.
RedirectResult appRedirect(
    const QString& path, const AuthState& auth, const std::optional<QString>& pendingLocation);
