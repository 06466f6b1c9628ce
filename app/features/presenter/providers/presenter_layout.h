#pragma once

#include "core/providers/synced_preference.h"
#include "features/presenter/models/presenter_layout_state.h"

#include <QList>

// The console's column layout of the signed-in user, from the member "panels" of their
// preferences document (the defaults when it is missing or breaks a rule; the next change then
// overwrites it). Rebuilt on every replacement of the signed-in user, so the reply of each save
// and the next user's sign-in both bring the stored layout.
class PresenterLayout : public SyncedPreference<PresenterLayout, PresenterLayoutState> {
public:
    static constexpr auto kMember = "panels";
    static PresenterLayoutState defaultValue() { return {}; }
    static std::optional<PresenterLayoutState> parse(const QJsonValue& value)
    {
        return PresenterLayoutState::tryParse(value);
    }
    static OrderedJson toJson(const PresenterLayoutState& value) { return value.toJson(); }

    explicit PresenterLayout(Ref& ref);

    // One split ratio, as the caller's drag left it; an index outside 0..3 changes nothing.
    void setColSplit(int index, double ratio);
    // All four weights; a list of another length changes nothing.
    void setColFlex(const QList<int>& weights);
    // Back to the defaults, saved even when they are the state already.
    void resetToDefaults();
};

// User-bound: sign-out disposes it and the next read builds it from the next user.
extern const NotifierProvider<PresenterLayout> presenterLayoutProvider;
