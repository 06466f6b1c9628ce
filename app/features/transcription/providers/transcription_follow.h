#pragma once

#include "core/modules/followed_state.h"

// How this device's transcript, detections, session timer and takeover follow to the user's
// other devices.
FollowedSession followedTranscriptionSession();
