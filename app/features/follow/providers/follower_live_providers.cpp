/*
 * Defines the two provider objects for the followed song and note; each factory makes an empty
 * holder and ignores its Ref.
 */
#include "features/follow/providers/follower_live_providers.h"

#include "platform/state/ref.h"

const NotifierProvider<FollowerLiveSong> followerLiveSongProvider {
    "followerLiveSongProvider", [](Ref&) { return std::make_unique<FollowerLiveSong>(); }};
const NotifierProvider<FollowerLiveNote> followerLiveNoteProvider {
    "followerLiveNoteProvider", [](Ref&) { return std::make_unique<FollowerLiveNote>(); }};
