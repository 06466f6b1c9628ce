/*
 * Reads, limits and writes the dictionary panel's split, and defines the providers that build the
 * split and source filter notifiers.
 */
#include "features/dictionary/providers/dictionary_panel_prefs.h"

#include <QJsonObject>
#include <cmath>

std::optional<double> DictionarySplitNotifier::parse(const QJsonValue& value)
{
    // toObject yields an empty object for other JSON types, so these also end in nullopt.
    const QJsonValue split = value.toObject().value(QLatin1String("split"));
    if (!split.isDouble())
        return std::nullopt;
    return split.toDouble();
}

double DictionarySplitNotifier::clamp(double value)
{
    // NaN fails every comparison, so without this test it would come out as kMin, 0.18, instead of
    // 0.3.
    if (std::isnan(value))
        return defaultValue();
    return std::min(kMax, std::max(kMin, value));
}

OrderedJson DictionarySplitNotifier::toJson(double value)
{
    return OrderedJson::object({{QStringLiteral("split"), value}});
}

const NotifierProvider<DictionarySplitNotifier> dictionarySplitProvider {"dictionarySplitProvider",
    [](Ref& ref) { return std::make_unique<DictionarySplitNotifier>(ref); }};

const NotifierProvider<DictionarySourceFilter> dictionarySourceFilterProvider {
    "dictionarySourceFilterProvider",
    [](Ref&) { return std::make_unique<DictionarySourceFilter>(); }};
