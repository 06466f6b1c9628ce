#pragma once

#include "platform/state/provider_container.h"

#include <QString>
#include <functional>
#include <vector>

// A holder that belongs to the signed-in user: sign-out invalidates it, so the next user gets
// a fresh one and its dispose hook lets go of what it held (sockets, timers, the previous
// user's data).
struct UserBoundHolder {
    QString name;
    std::function<void(ProviderContainer&)> invalidate;
};

template<class P> UserBoundHolder userBound(const P& provider)
{
    return {QString::fromLatin1(provider.name()),
        [&provider](ProviderContainer& container) { container.invalidate(provider); }};
}

// The user-bound holders in the order sign-out invalidates them. The list lives in
// user_bound_providers.cpp, in one place.
extern const ValueProvider<std::vector<UserBoundHolder>> userBoundHoldersProvider;
