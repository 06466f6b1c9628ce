#pragma once

#include "core/providers/synced_preference.h"

// The text scale of the interface, 0.9 to 1.3 (1.0 is normal), from the member "fontScale" of
// the signed-in user's preferences document.
class FontScale : public SyncedPreference<FontScale, double> {
public:
    static constexpr double kMin = 0.9;
    static constexpr double kMax = 1.3;
    static constexpr double kStep = 0.1;

    static constexpr auto kMember = "fontScale";
    static double defaultValue() { return 1.0; }
    // A member that is there but not a number is read as no member.
    static std::optional<double> parse(const QJsonValue& value);
    static double clamp(double value);
    static OrderedJson toJson(double value) { return OrderedJson(value); }

    explicit FontScale(Ref& ref);

    // Steps are not rounded: three steps up from 1.0 reach 1.3 through the clamp.
    void increase() { apply(state() + kStep); }
    void decrease() { apply(state() - kStep); }
    void reset() { apply(1.0); }
    // Saves the document when the value actually changed; applyRemote clamps a value from
    // another of the user's devices and takes it without a save.
    void apply(double value) { set(value); }
};

extern const NotifierProvider<FontScale> fontScaleProvider;
