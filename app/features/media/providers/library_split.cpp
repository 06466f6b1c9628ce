#include "library_split.h"

#include <QJsonObject>
#include <algorithm>
#include <cmath>

std::optional<double> LibrarySplitNotifier::parse(const QJsonValue& value)
{
    const QJsonValue ratio = value.toObject().value(QLatin1String("leftRatio"));
    if (!ratio.isDouble())
        return std::nullopt;
    return ratio.toDouble();
}

double LibrarySplitNotifier::clamp(double value)
{
    if (std::isnan(value))
        return defaultValue();
    return std::min(kMax, std::max(kMin, value));
}

OrderedJson LibrarySplitNotifier::toJson(double value)
{
    return OrderedJson::object({{QStringLiteral("leftRatio"), value}});
}

const NotifierProvider<LibrarySplitNotifier> librarySplitProvider {
    "librarySplitProvider", [](Ref& ref) { return std::make_unique<LibrarySplitNotifier>(ref); }};
