#pragma once

#include "platform/state/notifier.h"

#include <QJsonObject>
#include <optional>

class DisplaySettingsWriter;

// The text scale of the interface, 0.9 to 1.3 (1.0 is normal), from the member "fontScale" of
// the signed-in user's preferences document.
class FontScale : public Notifier<double> {
public:
    static constexpr double kMin = 0.9;
    static constexpr double kMax = 1.3;
    static constexpr double kStep = 0.1;

    explicit FontScale(Ref& ref);

    static double fromDocument(const std::optional<QJsonObject>& document);
    static double clamp(double value);

    // Steps are not rounded: three steps up from 1.0 reach 1.3 through the clamp.
    void increase() { apply(state() + kStep); }
    void decrease() { apply(state() - kStep); }
    void reset() { apply(1.0); }
    // Saves the document when the value actually changed.
    void apply(double value);
    // A value from another of the user's devices: clamped and taken without a save.
    void applyRemote(double value);

    bool applyingRemote = false;

private:
    DisplaySettingsWriter& m_writer;
};

extern const NotifierProvider<FontScale> fontScaleProvider;
