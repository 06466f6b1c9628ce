/*
 * Builds the signature under which studio results are filed, and writes, reads and limits the
 * saved split ratios. tryParse() refuses a value out of range, whereas clampRatio() pulls it to
 * the nearest bound.
 */
#include "features/studio/models/studio_state.h"

#include <QJsonObject>
#include <algorithm>
#include <cmath>

QString StudioState::signatureFor(StudioPanel panel, const QStringList& ids)
{
    // Sorting a copy makes the signature independent of the selection order: quotes with b, a and
    // with a, b both give "quotes|a,b".
    QStringList sorted = ids;
    // QString's operator< compares UTF-16 code units.
    std::sort(sorted.begin(), sorted.end());
    return panel.slug() + QLatin1Char('|') + sorted.join(QLatin1Char(','));
}

OrderedJson StudioLayoutState::toJson() const
{
    OrderedJson json = OrderedJson::object();
    json.insert(QStringLiteral("split"), split);
    json.insert(QStringLiteral("qaSplit"), qaSplit);
    return json;
}

std::optional<StudioLayoutState> StudioLayoutState::tryParse(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue split = object.value(u"split");
    const QJsonValue qaSplit = object.value(u"qaSplit");
    const auto inRange = [](const QJsonValue& v) {
        // Also turns away a missing member, which reads as undefined.
        if (!v.isDouble())
            return false;
        const double d = v.toDouble();
        return std::isfinite(d) && d >= kMinRatio && d <= kMaxRatio;
    };
    if (!inRange(split) || !inRange(qaSplit))
        return std::nullopt;
    return StudioLayoutState {.split = split.toDouble(), .qaSplit = qaSplit.toDouble()};
}

double StudioLayoutState::clampRatio(double value)
{
    // NaN compares false with both bounds, so std::clamp would pass it through; infinities do end
    // at a bound.
    if (std::isnan(value))
        return kMinRatio;
    return std::clamp(value, kMinRatio, kMaxRatio);
}
