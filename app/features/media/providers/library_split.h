#pragma once

#include "core/providers/synced_preference.h"

#include <optional>

// The media panel's collection column share of the width, kept as {"leftRatio": value} in the
// "backgrounds" member of the user's preferences document. It follows the user's identity:
// another account (or signing out) brings its own value without a save, while a fresh copy of
// the same user (a save's reply) leaves it alone.
class LibrarySplitNotifier : public SyncedPreference<LibrarySplitNotifier, double> {
public:
    static constexpr auto kMember = "backgrounds";
    static constexpr double kMin = 0.15;
    static constexpr double kMax = 0.5;
    static double defaultValue() { return 0.25; }
    static std::optional<double> parse(const QJsonValue& value);
    static double clamp(double value);
    static OrderedJson toJson(double value);

    explicit LibrarySplitNotifier(Ref& ref)
        : SyncedPreference(ref, FollowUserIdentity {})
    { }
};

extern const NotifierProvider<LibrarySplitNotifier> librarySplitProvider;
