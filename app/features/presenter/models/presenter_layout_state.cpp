#include "features/presenter/models/presenter_layout_state.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>
#include <limits>

OrderedJson PresenterLayoutState::toJson() const
{
    OrderedJson flex = OrderedJson::array();
    for (int weight : colFlex)
        flex.append(weight);
    OrderedJson split = OrderedJson::array();
    for (double ratio : colSplit)
        split.append(ratio);
    return OrderedJson::object({{QStringLiteral("colFlex"), std::move(flex)},
        {QStringLiteral("colSplit"), std::move(split)}});
}

std::optional<PresenterLayoutState> PresenterLayoutState::tryParse(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue flexValue = object.value(QStringLiteral("colFlex"));
    const QJsonValue splitValue = object.value(QStringLiteral("colSplit"));
    if (!flexValue.isArray() || !splitValue.isArray())
        return std::nullopt;
    const QJsonArray flex = flexValue.toArray();
    const QJsonArray split = splitValue.toArray();
    if (flex.size() != kColumns || split.size() != kColumns)
        return std::nullopt;

    PresenterLayoutState state;
    for (int i = 0; i < kColumns; ++i) {
        if (!flex[i].isDouble())
            return std::nullopt;
        // Truncating a non-finite or out-of-range double to int is undefined: refuse first.
        const double weight = std::trunc(flex[i].toDouble());
        if (!std::isfinite(weight) || weight < double(std::numeric_limits<int>::min())
            || weight > double(std::numeric_limits<int>::max()))
            return std::nullopt;
        state.colFlex[i] = int(weight);
    }
    for (int i = 0; i < kColumns; ++i) {
        if (!split[i].isDouble())
            return std::nullopt;
        const double ratio = split[i].toDouble();
        if (!std::isfinite(ratio))
            return std::nullopt;
        state.colSplit[i] = ratio;
    }
    for (int weight : state.colFlex) {
        if (weight < 1)
            return std::nullopt;
    }
    for (double ratio : state.colSplit) {
        if (ratio < kMinSplit || ratio > kMaxSplit)
            return std::nullopt;
    }
    return state;
}
