#pragma once

#include "core/providers/synced_preference.h"
#include "features/dictionary/models/dictionary_search_state.h"

#include <optional>

// The Dictionary tab's search column share of the width (less the grip), kept as
// {"split": value} in the "dictionary" member of the user's preferences document. It follows
// the user's identity: another account (or signing out) brings its own value without a save.
class DictionarySplitNotifier : public SyncedPreference<DictionarySplitNotifier, double> {
public:
    static constexpr auto kMember = "dictionary";
    static constexpr double kMin = 0.18;
    static constexpr double kMax = 0.5;
    static double defaultValue() { return 0.3; }
    static std::optional<double> parse(const QJsonValue& value);
    static double clamp(double value);
    static OrderedJson toJson(double value);

    explicit DictionarySplitNotifier(Ref& ref)
        : SyncedPreference(ref, FollowUserIdentity {})
    { }
};
extern const NotifierProvider<DictionarySplitNotifier> dictionarySplitProvider;

// The source whose card alone is shown; none shows all. Not stored: it lasts for the run.
class DictionarySourceFilter : public Notifier<std::optional<DictionarySource>> {
    Q_OBJECT
public:
    DictionarySourceFilter() = default;
    void set(std::optional<DictionarySource> source) { setState(source); }
};
extern const NotifierProvider<DictionarySourceFilter> dictionarySourceFilterProvider;
