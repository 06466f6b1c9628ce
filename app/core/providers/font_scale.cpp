/*
 * Supplies the range check and the JSON reading that SyncedPreference calls for the text scale.
 */
#include "font_scale.h"

#include <algorithm>
#include <cmath>

FontScale::FontScale(Ref& ref)
    : SyncedPreference(ref)
{ }

double FontScale::clamp(double value)
{
    // NaN compares false with both bounds, so std::clamp would hand it back unchanged.
    if (std::isnan(value))
        return 1.0;
    return std::clamp(value, kMin, kMax);
}

std::optional<double> FontScale::parse(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

const NotifierProvider<FontScale> fontScaleProvider {
    "fontScaleProvider", [](Ref& ref) { return std::make_unique<FontScale>(ref); }};
