#pragma once

#include "core/modules/followed_state.h"

#include <vector>

// The followed pieces the features' modules declare, gathered once.

// Every followed preferences member, in position order.
const std::vector<const FollowedPreference*>& followedPreferences();
// The followed session; none when no feature runs one.
const FollowedSession* followedSession();
