#pragma once

#include "features/dictionary/models/dictionary_search_state.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class ApiClient;
class Clock;

// A reply element of the wrong type: the source answered, but not in a form we can read.
class DictionaryReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The dictionary lookup: the word and each source's outcome, kept across restarts for three
// hours in the short-lived store. Starting a lookup only marks the sources loading; whoever
// started it runs fetchSource for each source, and the outcomes come back through
// completeLookup, so answers for a word that is no longer shown are dropped there.
class DictionarySearch : public Notifier<DictionarySearchState> {
    Q_OBJECT
public:
    static constexpr auto kStoreKey = "dictionary_search_v1";
    static constexpr std::chrono::milliseconds kServiceTimeout {15000};
    static constexpr std::chrono::milliseconds kPublicApiTimeout {8000};
    // The public dictionary web API's base address; unset, the local service.
    static constexpr auto kPublicApiUrlKey = "orlinde_dictionary_api_url";

    // Starts empty and takes the stored lookup on the next turn of the loop, unless a lookup
    // has started by then.
    explicit DictionarySearch(Ref& ref);

    // The first word of the text in lower case. False (and nothing changes) for no word, or
    // for the current word while one of its sources is loaded.
    bool startLookup(const QString& text);
    // Dropped when the query is no longer the current one.
    void completeLookup(
        DictionarySource source, const QString& query, const DictionaryLookupState& result);
    void clear();

    // Whoever started the fetch holds the token; an answer that arrives after it is gone is
    // dropped, and the source stays loading.
    using Lifetime = std::weak_ptr<const void>;
    // Asks one source for the word and records its outcome through completeLookup.
    QCoro::Task<void> fetchSource(DictionarySource source, QString query, Lifetime requester);
    // One source's outcome for the word, without recording it: loaded, "No result" or
    // "Network error".
    QCoro::Task<DictionaryLookupState> fetchOutcome(DictionarySource source, QString word);

    // The request address of the public API for a word: the word is one path segment, dots
    // included, so "." and ".." can never leave the entries path. Throws std::invalid_argument
    // when the base address is not https and not on this computer.
    static QString publicApiUrl(const QString& baseUrl, const QString& word);
    // The setting, or the local service.
    static QString publicApiBaseUrl();

    // The service's form. Throw DictionaryReplyError for an element of the wrong type.
    static WordEntry parseAiSearchEntry(const QJsonObject& entry, const QString& label);
    static WordMeaning parseAiSearchMeaning(const QJsonObject& meaning);
    // The public API's form.
    static WordEntry parseLexoraEntry(const QJsonObject& entry, const QString& label);
    static WordMeaning parseLexoraMeaning(const QJsonObject& meaning);

private:
    QCoro::Task<std::optional<WordEntry>> fetchFromService(
        QString path, QString word, QString label);
    QCoro::Task<std::optional<WordEntry>> fetchFromMerriamWebster(QString word);
    QCoro::Task<std::optional<WordEntry>> fetchFromAiSearch(QString word);
    QCoro::Task<std::optional<WordEntry>> fetchFromLexora(QString word);
    QCoro::Task<std::optional<WordEntry>> fetchFromWebster1828(QString word);

    void persist();
    void hydrate();
};

// Lives as long as the application: the lookup survives sign-out and tab switches.
extern const NotifierProvider<DictionarySearch> dictionarySearchProvider;
