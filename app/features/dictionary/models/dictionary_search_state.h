#pragma once

#include "core/json/ordered_json.h"
#include "features/stage/models/word_entry.h"

#include <QJsonObject>
#include <QString>
#include <array>
#include <map>
#include <optional>
#include <variant>

// The four dictionaries a word is looked up in, in the order of every loop over them
// (requests, source list, cards, the spoken define's pick). Stored by name.
enum class DictionarySource { merriamWebster, aiSearch, dictionary, webster1828 };

inline constexpr std::array<DictionarySource, 4> kDictionarySources {
    DictionarySource::merriamWebster,
    DictionarySource::aiSearch,
    DictionarySource::dictionary,
    DictionarySource::webster1828,
};

// "merriamWebster", "aiSearch", "dictionary", "webster1828".
QString dictionarySourceName(DictionarySource source);
std::optional<DictionarySource> dictionarySourceFromName(const QString& name);
// The label written into the entries the source gives ("WordNet 1", ...).
QString dictionarySourceEntryLabel(DictionarySource source);

// One source's outcome.
struct DictionaryLookupIdle {
    bool operator==(const DictionaryLookupIdle&) const = default;
};
struct DictionaryLookupLoading {
    bool operator==(const DictionaryLookupLoading&) const = default;
};
struct DictionaryLookupLoaded {
    WordEntry entry;
    bool operator==(const DictionaryLookupLoaded&) const = default;
};
struct DictionaryLookupError {
    QString message;
    bool operator==(const DictionaryLookupError&) const = default;
};
using DictionaryLookupState = std::variant<DictionaryLookupIdle, DictionaryLookupLoading,
    DictionaryLookupLoaded, DictionaryLookupError>;

namespace DictionaryLookup {
inline constexpr auto kNoResult = "No result";
inline constexpr auto kNetworkError = "Network error";

// {"type": "idle" | "loading" | "loaded" | "error", "entry"?, "message"?}
OrderedJson toJson(const DictionaryLookupState& state);
// "loaded" without an object entry, "loading" and unknown types read as idle; an error
// without a message reads "Unknown". A damaged entry throws JsonFormatException.
DictionaryLookupState fromJson(const QJsonObject& object);
} // namespace DictionaryLookup

// The word being looked up (lower case, "" when none) and each source's outcome; a source
// missing from the map is idle.
struct DictionarySearchState {
    QString query;
    std::map<DictionarySource, DictionaryLookupState> results;

    DictionaryLookupState resultFor(DictionarySource source) const;
    bool anyLoaded() const;
    bool anyLoading() const;
    int loadedCount() const;
    // Nothing started for the word: no word, or all four sources idle.
    bool anyIdle() const;
    bool isEmpty() const { return query.isEmpty() && results.empty(); }

    DictionarySearchState copyWith(std::map<DictionarySource, DictionaryLookupState> next) const
    {
        return {query, std::move(next)};
    }

    // {"query", "results": {<source name>: <lookup>}}
    OrderedJson toJson() const;
    // A "query" that is not a string throws JsonFormatException; "results" members named after
    // no source, or whose value is not an object, are skipped.
    static DictionarySearchState fromJson(const QJsonObject& object);

    bool operator==(const DictionarySearchState&) const = default;
};
