/*
 * Turns a dictionary search into JSON and back, and answers questions about the outcomes it holds.
 * Writing goes from the search state through each source's name and lookup variant into nested
 * objects; reading takes the same path in reverse, dropping members it cannot place but letting a
 * malformed query or entry throw. The counts and tests are worked out from the results map on each
 * call, so no stored summary has to be kept in step with it.
 */
#include "features/dictionary/models/dictionary_search_state.h"

#include "core/services/api_exception.h"

#include <QJsonValue>
#include <algorithm>

namespace {
// Merges several lambdas into one callable, so std::visit picks the one matching the variant's
// alternative. With no catch-all lambda in toJson, a new alternative fails to compile until it is
// handled there.
template<class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
} // namespace

// These names are the keys of stored results, so renaming one makes fromJson skip the outcomes
// already saved under the old name.
QString dictionarySourceName(DictionarySource source)
{
    switch (source) {
    case DictionarySource::merriamWebster:
        return QStringLiteral("merriamWebster");
    case DictionarySource::aiSearch:
        return QStringLiteral("aiSearch");
    case DictionarySource::dictionary:
        return QStringLiteral("dictionary");
    case DictionarySource::webster1828:
        return QStringLiteral("webster1828");
    }
    return {};
}

// Searches by calling dictionarySourceName, so the two directions cannot disagree. A source is
// found only if it is also listed in kDictionarySources, and the match is case-sensitive:
// "AiSearch" gives nullopt.
std::optional<DictionarySource> dictionarySourceFromName(const QString& name)
{
    for (DictionarySource source : kDictionarySources) {
        if (dictionarySourceName(source) == name)
            return source;
    }
    return std::nullopt;
}

// The numbers do not follow the enum order: webster1828 is fourth there but is labelled "WordNet
// 3".
QString dictionarySourceEntryLabel(DictionarySource source)
{
    switch (source) {
    case DictionarySource::merriamWebster:
        return QStringLiteral("WordNet 1");
    case DictionarySource::aiSearch:
        return QStringLiteral("WordNet 2");
    case DictionarySource::dictionary:
        return QStringLiteral("Dictionary API");
    case DictionarySource::webster1828:
        return QStringLiteral("WordNet 3");
    }
    return {};
}

OrderedJson DictionaryLookup::toJson(const DictionaryLookupState& state)
{
    return std::visit(Overloaded {
                          [](const DictionaryLookupIdle&) {
                              return OrderedJson::object({{QStringLiteral("type"), "idle"}});
                          },
                          [](const DictionaryLookupLoading&) {
                              return OrderedJson::object({{QStringLiteral("type"), "loading"}});
                          },
                          [](const DictionaryLookupLoaded& loaded) {
                              return OrderedJson::object({{QStringLiteral("type"), "loaded"},
                                  {QStringLiteral("entry"), loaded.entry.toJson()}});
                          },
                          [](const DictionaryLookupError& error) {
                              return OrderedJson::object({{QStringLiteral("type"), "error"},
                                  {QStringLiteral("message"), error.message}});
                          },
                      },
        state);
}

DictionaryLookupState DictionaryLookup::fromJson(const QJsonObject& object)
{
    const QString type = object.value(QLatin1String("type")).toString();
    if (type == QLatin1String("loaded")) {
        const QJsonValue entry = object.value(QLatin1String("entry"));
        if (!entry.isObject())
            return DictionaryLookupIdle {};
        return DictionaryLookupLoaded {WordEntry::fromJson(entry.toObject())};
    }
    if (type == QLatin1String("error")) {
        const QJsonValue message = object.value(QLatin1String("message"));
        return DictionaryLookupError {
            message.isString() ? message.toString() : QStringLiteral("Unknown")};
    }
    // A request that was under way when this was stored will never answer.
    return DictionaryLookupIdle {};
}

DictionaryLookupState DictionarySearchState::resultFor(DictionarySource source) const
{
    // find keeps the map unchanged; operator[] would insert a missing source and cannot be used in
    // a const method.
    const auto found = results.find(source);
    return found == results.end() ? DictionaryLookupState {DictionaryLookupIdle {}} : found->second;
}

bool DictionarySearchState::anyLoaded() const
{
    return loadedCount() > 0;
}

int DictionarySearchState::loadedCount() const
{
    return int(std::count_if(results.begin(), results.end(), [](const auto& item) {
        return std::holds_alternative<DictionaryLookupLoaded>(item.second);
    }));
}

bool DictionarySearchState::anyLoading() const
{
    return std::any_of(results.begin(), results.end(), [](const auto& item) {
        return std::holds_alternative<DictionaryLookupLoading>(item.second);
    });
}

bool DictionarySearchState::anyIdle() const
{
    // Tested first, so an empty word counts as idle even if results still holds a loaded source.
    // With a word set, three idle sources and one error give false.
    if (query.isEmpty())
        return true;
    return std::all_of(
        kDictionarySources.begin(), kDictionarySources.end(), [this](DictionarySource source) {
            return std::holds_alternative<DictionaryLookupIdle>(resultFor(source));
        });
}

OrderedJson DictionarySearchState::toJson() const
{
    OrderedJson stored = OrderedJson::object();
    // std::map iterates in enum order, so members are inserted in that order whatever order the
    // outcomes arrived in. Sources missing from the map are not written.
    for (const auto& [source, result] : results)
        stored.insert(dictionarySourceName(source), DictionaryLookup::toJson(result));
    return OrderedJson::object(
        {{QStringLiteral("query"), query}, {QStringLiteral("results"), std::move(stored)}});
}

DictionarySearchState DictionarySearchState::fromJson(const QJsonObject& object)
{
    DictionarySearchState state;
    const QJsonValue query = object.value(QLatin1String("query"));
    // A missing or null query keeps the default empty string; a present value of another type,
    // such as 5, throws.
    if (!query.isUndefined() && !query.isNull()) {
        if (!query.isString())
            throw JsonFormatException(QStringLiteral("\"query\" is not a string"));
        state.query = query.toString();
    }
    const QJsonValue results = object.value(QLatin1String("results"));
    if (!results.isObject())
        return state;
    const QJsonObject members = results.toObject();
    // An exception from a damaged entry is not caught here, so it ends the whole read, not just
    // that source.
    for (auto it = members.begin(); it != members.end(); ++it) {
        const std::optional<DictionarySource> source = dictionarySourceFromName(it.key());
        if (!source || !it.value().isObject())
            continue;
        // A stored "loading" becomes an explicit idle member. resultFor treats it like a missing
        // one, but isEmpty and operator== do not.
        state.results[*source] = DictionaryLookup::fromJson(it.value().toObject());
    }
    return state;
}
