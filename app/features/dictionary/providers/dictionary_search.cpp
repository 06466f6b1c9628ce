/*
 * Looks one word up in several dictionary sources and keeps the word with each source's outcome as
 * the notifier's state, mirrored in the persistent store. A lookup runs from startLookup, which
 * sets the current query, through one fetchSource per source, to completeLookup, which merges a
 * single outcome. In between, fetchOutcome turns whatever a source does into a state: a parsed
 * entry is loaded, no entry is "No result", and an exception is a network error. Three sources
 * share the service's JSON form, while the public API has its own request, deadline and parser.
 */
#include "features/dictionary/providers/dictionary_search.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/config/app_settings.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/persistent_store.h"
#include "platform/net/reply_deadline.h"
#include "platform/state/ref.h"

#include <QCoroNetworkReply>
#include <QDebug>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace {

// A missing or null member gives a null string, but a member of another type throws: {"word": 5}
// fails the whole reply, while {} just leaves the word empty.
QString stringOr(const QJsonObject& object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        throw DictionaryReplyError(QStringLiteral("\"%1\" is not a string").arg(key).toStdString());
    return value.toString();
}

// Never throws. A number, an object or "" counts the same as a missing member, which suits fields
// an entry can do without.
std::optional<QString> nonEmptyString(const QJsonValue& value)
{
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    return std::nullopt;
}

// The strict counterpart for list elements: one bad element throws, so the whole entry is given up
// and fetchOutcome reports a network error instead of showing part of a reply.
QJsonObject asObject(const QJsonValue& value)
{
    if (!value.isObject())
        throw DictionaryReplyError("a list element is not an object");
    return value.toObject();
}

// Lenient where asObject is strict: a member that is not a list gives an empty list, and elements
// that are not strings are skipped. With keepEmpty false, ["a", "", 3] gives ["a"]; with true it
// gives ["a", ""].
QStringList strings(const QJsonObject& object, QLatin1String key, bool keepEmpty)
{
    QStringList out;
    const QJsonValue list = object.value(key);
    if (!list.isArray())
        return out;
    for (const QJsonValue& item : list.toArray()) {
        if (item.isString() && (keepEmpty || !item.toString().isEmpty()))
            out.append(item.toString());
    }
    return out;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

DictionarySearch::DictionarySearch(Ref& ref)
    : Notifier(ref, DictionarySearchState {})
{
    // With this as the context object, Qt drops the call if the notifier is destroyed before the
    // loop turns.
    QTimer::singleShot(0, this, [this] { hydrate(); });
}

bool DictionarySearch::startLookup(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // "  Grace upon grace" is trimmed, split at the blanks and cut to "grace". value(0) gives an
    // empty string for an empty list, so blank text needs no check of its own before the split.
    const QString word = text.trimmed().split(blanks, Qt::SkipEmptyParts).value(0).toLower();
    if (word.isEmpty())
        return false;
    // The same word is looked up again as long as no source has loaded, which makes repeating it
    // the way to retry after errors.
    if (word == state().query && state().anyLoaded())
        return false;
    // The results start from an empty map, so no outcome of the previous word can stay beside the
    // new query.
    DictionarySearchState next {word, {}};
    for (DictionarySource source : kDictionarySources)
        next.results[source] = DictionaryLookupLoading {};
    setState(std::move(next));
    persist();
    return true;
}

void DictionarySearch::completeLookup(
    DictionarySource source, const QString& query, const DictionaryLookupState& result)
{
    // The comparison is exact, so the query must be the form startLookup stored. After
    // startLookup("Run "), a result for "run" is taken and one for "Run" is dropped.
    if (query != state().query)
        return;
    // Works on a copy of the current results and replaces only this source's slot, so sources may
    // finish in any order without overwriting each other.
    auto results = state().results;
    results[source] = result;
    setState(state().copyWith(std::move(results)));
    persist();
}

void DictionarySearch::clear()
{
    setState(DictionarySearchState {});
    persist();
}

// Writes whatever state() holds now, so it has to follow setState. Failures derived from
// std::exception are only logged: the lookup on screen goes on even when it can't be stored.
void DictionarySearch::persist()
{
    try {
        const PersistentStore& store = ref().read(persistentStoreProvider);
        // An empty state removes the key instead of storing an empty object, so after clear() the
        // next hydrate finds nothing to restore.
        if (state().isEmpty())
            store.remove(QString::fromLatin1(kStoreKey));
        else
            store.writeJson(
                QString::fromLatin1(kStoreKey), state().toJson().toJsonValue().toObject());
    } catch (const std::exception& error) {
        qDebug().noquote() << "dictionary: storing the lookup failed:" << error.what();
    }
}

void DictionarySearch::hydrate()
{
    try {
        const std::optional<QJsonObject> stored
            = ref().read(persistentStoreProvider).readJson(QString::fromLatin1(kStoreKey));
        if (!stored)
            return;
        DictionarySearchState restored = DictionarySearchState::fromJson(*stored);
        // Checked at the moment of restoring, because a lookup may have started since the
        // constructor queued this call; the newer lookup wins. There is no persist here, as the
        // state has just come from the store.
        if (state().isEmpty())
            setState(std::move(restored));
    } catch (const std::exception& error) {
        qDebug().noquote() << "dictionary: reading the stored lookup failed:" << error.what();
    }
}

// The parameters are taken by value because the coroutine outlives the call: a reference to the
// caller's string could dangle once the first await suspends.
QCoro::Task<void> DictionarySearch::fetchSource(
    DictionarySource source, QString query, Lifetime requester)
{
    // The notifier can be destroyed while the answer is awaited. After the await it is reached
    // only through this pointer, which QPointer sets to null on destruction.
    QPointer<DictionarySearch> self(this);
    DictionaryLookupState outcome = co_await fetchOutcome(source, query);
    if (!self || requester.expired())
        co_return;
    self->completeLookup(source, query, outcome);
}

// Exceptions end here, so a caller gets a state to record and one failing source does not disturb
// the others. A reply of the wrong form and a refused base address also end as the network error,
// with the cause only in the log.
QCoro::Task<DictionaryLookupState> DictionarySearch::fetchOutcome(
    DictionarySource source, QString word)
{
    try {
        std::optional<WordEntry> entry;
        switch (source) {
        case DictionarySource::merriamWebster:
            entry = co_await fetchFromMerriamWebster(word);
            break;
        case DictionarySource::aiSearch:
            entry = co_await fetchFromAiSearch(word);
            break;
        case DictionarySource::dictionary:
            entry = co_await fetchFromLexora(word);
            break;
        case DictionarySource::webster1828:
            entry = co_await fetchFromWebster1828(word);
            break;
        }
        if (entry)
            co_return DictionaryLookupLoaded {std::move(*entry)};
        co_return DictionaryLookupError {QString::fromLatin1(DictionaryLookup::kNoResult)};
    } catch (...) {
        qDebug().noquote() << "dictionary:" << dictionarySourceName(source)
                           << "failed:" << describeException(std::current_exception());
    }
    co_return DictionaryLookupError {QString::fromLatin1(DictionaryLookup::kNetworkError)};
}

// Shared by the sources behind the service, which differ only in path and label. A reply whose
// "entry" is missing, null or not an object means the word was not found, not that the request
// failed.
QCoro::Task<std::optional<WordEntry>> DictionarySearch::fetchFromService(
    QString path, QString word, QString label)
{
    ApiClient& client = ref().read(apiClientProvider);
    QJsonObject body;
    body.insert(QLatin1String("word"), word);
    const QJsonObject reply = co_await client.post(path, body, kServiceTimeout);
    const QJsonValue entry = reply.value(QLatin1String("entry"));
    if (!entry.isObject())
        co_return std::nullopt;
    co_return parseAiSearchEntry(entry.toObject(), label);
}

// Not a coroutine itself: it passes on the task of fetchFromService, whose by-value parameters
// keep the path, word and label alive across the await. The other two service sources work the
// same way.
QCoro::Task<std::optional<WordEntry>> DictionarySearch::fetchFromMerriamWebster(QString word)
{
    return fetchFromService(QStringLiteral("/api/v1/define-mw"), std::move(word),
        dictionarySourceEntryLabel(DictionarySource::merriamWebster));
}

QCoro::Task<std::optional<WordEntry>> DictionarySearch::fetchFromAiSearch(QString word)
{
    return fetchFromService(QStringLiteral("/api/v1/define"), std::move(word),
        dictionarySourceEntryLabel(DictionarySource::aiSearch));
}

QCoro::Task<std::optional<WordEntry>> DictionarySearch::fetchFromWebster1828(QString word)
{
    return fetchFromService(QStringLiteral("/api/v1/define-webster"), std::move(word),
        dictionarySourceEntryLabel(DictionarySource::webster1828));
}

QCoro::Task<std::optional<WordEntry>> DictionarySearch::fetchFromLexora(QString word)
{
    // Qt's URL layer decodes "%2E" and resolves dot segments, so a word of dots alone would
    // leave the entries path however it is encoded; no dictionary has such a word.
    if (std::all_of(word.begin(), word.end(), [](QChar c) { return c == QLatin1Char('.'); }))
        co_return std::nullopt;
    const QUrl url(publicApiUrl(publicApiBaseUrl(), word), QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    // Its own request: the service's token must never go to another host.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Zero switches Qt's own transfer timeout off, leaving the deadline below as the one time
    // limit this function sets.
    request.setTransferTimeout(0);
    QNetworkAccessManager* network = ref().read(apiClientProvider).network();
    Clock& clock = ref().read(clockProvider);
    ReplyPtr reply(network->get(request));
    ReplyDeadline deadline(reply.get(), kPublicApiTimeout, clock);
    ReplyAnswer answer(reply);
    if (!co_await answer)
        throw std::runtime_error("the dictionary look-up ended with the program's service client");
    deadline.stop();
    // Tested before the status, so a request that ran out of time is reported as a timeout even if
    // its headers had already arrived with 200.
    if (deadline.timedOut())
        throw std::runtime_error("the dictionary API did not answer in time");
    // The attribute is unset when no HTTP answer came, and toInt then gives 0. That throws and
    // becomes a network error, while an answer such as 404 or 500 returns no entry and becomes "No
    // result".
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        throw std::runtime_error(reply->errorString().toStdString());
    if (status != 200)
        co_return std::nullopt;
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw DictionaryReplyError("the dictionary API's reply is not JSON");
    // The API answers with a list of entries and only the first is used. Valid JSON that is no
    // list, or an empty list, counts as no result.
    if (!document.isArray() || document.array().isEmpty())
        co_return std::nullopt;
    co_return parseLexoraEntry(asObject(document.array().first()),
        dictionarySourceEntryLabel(DictionarySource::dictionary));
}

QString DictionarySearch::publicApiBaseUrl()
{
    QString stored = QSettings().value(QLatin1String(kPublicApiUrlKey)).toString().trimmed();
    if (stored.isEmpty())
        stored = AppSettings::apiBaseUrl();
    while (stored.endsWith(QLatin1Char('/')))
        stored.chop(1);
    return stored;
}

QString DictionarySearch::publicApiUrl(const QString& baseUrl, const QString& word)
{
    // The address is checked before it is used: a missing host throws, and plain http is accepted
    // for this computer only. Any other scheme throws as well.
    const QUrl base(baseUrl, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty())
        throw std::invalid_argument("the dictionary API address is not a valid URL");
    const bool secure = base.scheme() == QLatin1String("https");
    if (!secure && !(base.scheme() == QLatin1String("http") && isLoopbackHost(base.host())))
        throw std::invalid_argument("the dictionary API must be reached over https");
    // The dot is unreserved and would pass the encoder as it is; encoded, "." and ".." stay
    // one segment instead of being resolved against the path.
    QString segment = ApiPath::encode(word, ApiPath::Part::segment);
    // Runs after the encoder so that the percent sign it adds is not passed through it. The word
    // "a.b" ends the address as "a%2Eb".
    segment.replace(QLatin1Char('.'), QLatin1String("%2E"));
    return baseUrl + QStringLiteral("/api/v2/entries/en/") + segment;
}

WordEntry DictionarySearch::parseAiSearchEntry(const QJsonObject& entry, const QString& label)
{
    WordEntry out;
    out.word = stringOr(entry, QLatin1String("word"));
    out.phonetic = nonEmptyString(entry.value(QLatin1String("phonetic")));
    // Missing meanings are no failure: the entry comes back without any and still counts as
    // loaded.
    const QJsonValue meanings = entry.value(QLatin1String("meanings"));
    if (meanings.isArray()) {
        for (const QJsonValue& meaning : meanings.toArray())
            out.meanings.append(parseAiSearchMeaning(asObject(meaning)));
    }
    out.source = label;
    return out;
}

WordMeaning DictionarySearch::parseAiSearchMeaning(const QJsonObject& meaning)
{
    WordMeaning out;
    out.partOfSpeech = stringOr(meaning, QLatin1String("partOfSpeech"));
    const QJsonValue definitions = meaning.value(QLatin1String("definitions"));
    if (definitions.isArray()) {
        // In this form the examples belong to the meaning, so each definition gets an empty
        // example list. The public API's form is the reverse: its examples sit in the definitions.
        for (const QJsonValue& item : definitions.toArray())
            out.definitions.append(
                {stringOr(asObject(item), QLatin1String("definition")), QStringList {}});
    }
    out.examples = strings(meaning, QLatin1String("examples"), false);
    out.synonyms = strings(meaning, QLatin1String("synonyms"), true);
    out.antonyms = strings(meaning, QLatin1String("antonyms"), true);
    return out;
}

WordEntry DictionarySearch::parseLexoraEntry(const QJsonObject& entry, const QString& label)
{
    WordEntry out;
    out.phonetic = nonEmptyString(entry.value(QLatin1String("phonetic")));
    // Falls back to the first usable text in "phonetics": for [{"audio": "x"}, {"text": ""},
    // {"text": "/a/"}] it is "/a/". Unlike in "meanings", an element that is not an object is
    // skipped, as a missing pronunciation should not cost the whole entry.
    if (!out.phonetic) {
        for (const QJsonValue& phonetic : entry.value(QLatin1String("phonetics")).toArray()) {
            if (!phonetic.isObject())
                continue;
            if (auto text = nonEmptyString(phonetic.toObject().value(QLatin1String("text")))) {
                out.phonetic = text;
                break;
            }
        }
    }
    const QJsonValue meanings = entry.value(QLatin1String("meanings"));
    if (meanings.isArray()) {
        for (const QJsonValue& meaning : meanings.toArray())
            out.meanings.append(parseLexoraMeaning(asObject(meaning)));
    }
    out.word = stringOr(entry, QLatin1String("word"));
    out.source = label;
    return out;
}

WordMeaning DictionarySearch::parseLexoraMeaning(const QJsonObject& meaning)
{
    WordMeaning out;
    out.partOfSpeech = stringOr(meaning, QLatin1String("partOfSpeech"));
    const QJsonValue definitions = meaning.value(QLatin1String("definitions"));
    if (definitions.isArray()) {
        for (const QJsonValue& item : definitions.toArray()) {
            const QJsonObject definition = asObject(item);
            WordDefinition out1 {stringOr(definition, QLatin1String("definition")), {}};
            // The API gives at most one example per definition, as a plain string; the list stays
            // empty when it is missing or blank.
            if (auto example = nonEmptyString(definition.value(QLatin1String("example"))))
                out1.examples.append(*example);
            out.definitions.append(std::move(out1));
        }
    }
    out.synonyms = strings(meaning, QLatin1String("synonyms"), true);
    out.antonyms = strings(meaning, QLatin1String("antonyms"), true);
    return out;
}

const NotifierProvider<DictionarySearch> dictionarySearchProvider {
    "dictionarySearchProvider", [](Ref& ref) { return std::make_unique<DictionarySearch>(ref); }};
