#pragma once

#include "core/providers/synced_preference.h"
#include "features/studio/models/studio_state.h"

// The studio page's split ratios of the signed-in user, from the member "studio" of their
// preferences document (the defaults when it is missing or out of range). Rebuilt whenever the
// sign-in state changes, so a save's reply and another user's sign-in both bring the stored
// ratios.
class StudioLayout : public SyncedPreference<StudioLayout, StudioLayoutState> {
public:
    static constexpr auto kMember = "studio";
    static StudioLayoutState defaultValue() { return {}; }
    static std::optional<StudioLayoutState> parse(const QJsonValue& value)
    {
        return StudioLayoutState::tryParse(value);
    }
    static OrderedJson toJson(const StudioLayoutState& value) { return value.toJson(); }

    explicit StudioLayout(Ref& ref)
        : SyncedPreference(ref)
    { }

    // Clamped to 0.15 .. 0.85 and saved, also when the value is unchanged.
    void setSplit(double value);
    void setQaSplit(double value);
};

extern const NotifierProvider<StudioLayout> studioLayoutProvider;
