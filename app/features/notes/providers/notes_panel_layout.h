#pragma once

#include "core/providers/synced_preference.h"
#include "features/stage/models/note_display.h"

// The notes panel's layout in the "notes" member of the user's preferences document. It follows
// the signed-in user: read at first use and again only when another account signs in (or the
// user signs out); such a change is taken without a save.
class NotesPanelLayoutNotifier
    : public SyncedPreference<NotesPanelLayoutNotifier, NotesPanelLayout> {
public:
    static constexpr auto kMember = "notes";
    // Width changes smaller than this (a drag of a fraction of a pixel) are not stored.
    static constexpr double kMinWidthChange = 0.5;

    static NotesPanelLayout defaultValue() { return {}; }
    static std::optional<NotesPanelLayout> parse(const QJsonValue& value);
    static OrderedJson toJson(const NotesPanelLayout& value) { return value.toJson(); }

    explicit NotesPanelLayoutNotifier(Ref& ref)
        : SyncedPreference(ref, FollowUserIdentity {})
    { }

    void toggleExpanded();
    void setListWidth(double width);
    void setVerticalAlign(NoteVerticalAlign value);
};

extern const NotifierProvider<NotesPanelLayoutNotifier> notesPanelLayoutProvider;
