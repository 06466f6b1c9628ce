#pragma once

// The Verse Context tab's column sizes, the search column's collapsed state, the
// high-confidence threshold and the Strong's mode flag: one holder per value, each kept in the
// "verseContext" member of the signed-in user's preferences document. They follow the user's
// identity (another account brings its own values) and survive sign-out.

#include "core/providers/synced_preference.h"

namespace verse_context_detail {
// A number of either JSON kind; anything else (a string, a boolean, null) reads as missing.
std::optional<double> parseNumber(const QJsonValue& value);
std::optional<bool> parseBool(const QJsonValue& value);
// Bounds first, NaN to the fallback.
double clampOr(double value, double lo, double hi, double fallback);
} // namespace verse_context_detail

#define ORLINDE_VERSE_CONTEXT_DOUBLE(Name, Key, Default)                                           \
    class Name : public SyncedPreference<Name, double> {                                           \
    public:                                                                                        \
        static constexpr auto kMember = "verseContext." Key;                                       \
        static double defaultValue() { return Default; }                                           \
        static std::optional<double> parse(const QJsonValue& value)                                \
        {                                                                                          \
            return verse_context_detail::parseNumber(value);                                       \
        }                                                                                          \
        static double clamp(double value);                                                         \
        static OrderedJson toJson(double value) { return OrderedJson(value); }                     \
        explicit Name(Ref& ref)                                                                    \
            : SyncedPreference(ref, FollowUserIdentity {})                                         \
        { }                                                                                        \
    };

#define ORLINDE_VERSE_CONTEXT_BOOL(Name, Key, Default)                                             \
    class Name : public SyncedPreference<Name, bool> {                                             \
    public:                                                                                        \
        static constexpr auto kMember = "verseContext." Key;                                       \
        static bool defaultValue() { return Default; }                                             \
        static std::optional<bool> parse(const QJsonValue& value)                                  \
        {                                                                                          \
            return verse_context_detail::parseBool(value);                                         \
        }                                                                                          \
        static OrderedJson toJson(bool value) { return OrderedJson(value); }                       \
        explicit Name(Ref& ref)                                                                    \
            : SyncedPreference(ref, FollowUserIdentity {})                                         \
        { }                                                                                        \
    };

// Width of the expanded search column, 200..700 px.
ORLINDE_VERSE_CONTEXT_DOUBLE(ContextSearchWidthNotifier, "searchWidth", 320)
// The reader's share of the room left to reader and Strong's columns, 0.25..0.75.
ORLINDE_VERSE_CONTEXT_DOUBLE(ContextRightColSplitNotifier, "rightRatio", 0.5)
// Width of the high-confidence column: 40 is its collapsed rail, otherwise 220..800 px.
ORLINDE_VERSE_CONTEXT_DOUBLE(HighConfWidthNotifier, "highConfWidth", 320)
// Lowest confidence the high-confidence column lists, 0.8..1.0.
ORLINDE_VERSE_CONTEXT_DOUBLE(HighConfThresholdNotifier, "highConfThreshold", 0.8)
// Width of the versions column, 60..200 px.
ORLINDE_VERSE_CONTEXT_DOUBLE(VersionsColWidthNotifier, "versionsWidth", 70)
ORLINDE_VERSE_CONTEXT_BOOL(ContextSearchExpandedNotifier, "searchExpanded", true)
ORLINDE_VERSE_CONTEXT_BOOL(StrongsModeNotifier, "strongsOn", false)

#undef ORLINDE_VERSE_CONTEXT_DOUBLE
#undef ORLINDE_VERSE_CONTEXT_BOOL

extern const NotifierProvider<ContextSearchWidthNotifier> contextSearchWidthProvider;
extern const NotifierProvider<ContextRightColSplitNotifier> contextRightColSplitProvider;
extern const NotifierProvider<HighConfWidthNotifier> highConfWidthProvider;
extern const NotifierProvider<HighConfThresholdNotifier> highConfThresholdProvider;
extern const NotifierProvider<ContextSearchExpandedNotifier> contextSearchExpandedProvider;
extern const NotifierProvider<StrongsModeNotifier> strongsModePersistedProvider;
extern const NotifierProvider<VersionsColWidthNotifier> versionsColWidthProvider;

// The Strong's mode flag as every reader watches it: the persisted flag's value.
class StrongsModeFlag : public Notifier<bool> {
    Q_OBJECT
public:
    explicit StrongsModeFlag(Ref& ref);
};
extern const NotifierProvider<StrongsModeFlag> strongsModeProvider;
// The persisted flag's holder, for the switch that sets it.
extern const ValueProvider<StrongsModeNotifier*> strongsModeNotifierProvider;
