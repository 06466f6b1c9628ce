// The local dictionary: the service's three definition routes and the public dictionary web
// API's entries route, all answered from WordNet 3.0 on this computer. No phonetic spelling:
// the database has none.

#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/dictionary/wordnet_dictionary.h"

#include <QJsonArray>
#include <QJsonObject>
#include <memory>

namespace service {
namespace {

QJsonArray stringArray(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

// Gathers one list from each sense of a meaning, without repeats. The pointer to member chooses
// the list, so one loop serves examples, synonyms and antonyms alike. The first appearance sets
// the order, and the comparison is exact, case included: senses holding [big, large] and [large,
// Large] give [big, large, Large].
QStringList meaningWide(const WordNetMeaning& meaning, QStringList WordNetSense::*list)
{
    QStringList out;
    for (const WordNetSense& sense : meaning.senses) {
        for (const QString& item : sense.*list) {
            if (!out.contains(item))
                out.append(item);
        }
    }
    return out;
}

// The service's form: examples and synonyms gathered per part of speech.
QJsonObject serviceEntry(const WordNetEntry& entry)
{
    QJsonArray meanings;
    for (const WordNetMeaning& meaning : entry.meanings) {
        QJsonArray definitions;
        // A definition carries only its text in this form; the examples, synonyms and antonyms of
        // the senses are merged one level up, so a client cannot tell which sense a synonym came
        // from.
        for (const WordNetSense& sense : meaning.senses)
            definitions.append(QJsonObject {{QStringLiteral("definition"), sense.definition}});
        meanings.append(QJsonObject {
            {QStringLiteral("partOfSpeech"), meaning.partOfSpeech},
            {QStringLiteral("definitions"), definitions},
            {QStringLiteral("examples"),
                stringArray(meaningWide(meaning, &WordNetSense::examples))},
            {QStringLiteral("synonyms"),
                stringArray(meaningWide(meaning, &WordNetSense::synonyms))},
            {QStringLiteral("antonyms"),
                stringArray(meaningWide(meaning, &WordNetSense::antonyms))},
        });
    }
    // The phonetic key is sent as null rather than left out, so the reply keeps the same keys for
    // each word.
    return QJsonObject {
        {QStringLiteral("word"), entry.word},
        {QStringLiteral("phonetic"), QJsonValue::Null},
        {QStringLiteral("meanings"), meanings},
    };
}

// The public API's form: one example and the sense's own lists per definition.
QJsonObject publicEntry(const WordNetEntry& entry)
{
    QJsonArray meanings;
    for (const WordNetMeaning& meaning : entry.meanings) {
        QJsonArray definitions;
        for (const WordNetSense& sense : meaning.senses) {
            // The sense's lists go in unmerged, so a synonym shared by two senses appears under
            // both definitions here and once in the meaning's own list below.
            QJsonObject definition {
                {QStringLiteral("definition"), sense.definition},
                {QStringLiteral("synonyms"), stringArray(sense.synonyms)},
                {QStringLiteral("antonyms"), stringArray(sense.antonyms)},
            };
            // Only the first example fits this form. A sense without one gets no "example" key at
            // all, neither null nor an empty text; the check also keeps first() from being called
            // on an empty list.
            if (!sense.examples.isEmpty())
                definition.insert(QStringLiteral("example"), sense.examples.first());
            definitions.append(definition);
        }
        meanings.append(QJsonObject {
            {QStringLiteral("partOfSpeech"), meaning.partOfSpeech},
            {QStringLiteral("definitions"), definitions},
            {QStringLiteral("synonyms"),
                stringArray(meaningWide(meaning, &WordNetSense::synonyms))},
            {QStringLiteral("antonyms"),
                stringArray(meaningWide(meaning, &WordNetSense::antonyms))},
        });
    }
    // Here the missing pronunciation is an empty array under "phonetics", where the service's form
    // has a null "phonetic": the two shapes must not be mixed up.
    return QJsonObject {
        {QStringLiteral("word"), entry.word},
        {QStringLiteral("phonetics"), QJsonArray {}},
        {QStringLiteral("meanings"), meanings},
    };
}

using Dictionary = std::shared_ptr<const WordNetDictionary>;

// Answers the three definition routes. The request is checked before the database, so a malformed
// word gets 400 even where WordNet is not installed, and 503 is left for well-formed requests. A
// word that is not found is no error here: the reply holds a null entry.
ApiResponse defineReply(const Dictionary& dictionary, const ApiRequest& request)
{
    // A missing key reads as undefined and an explicit null as null; both count as no word given.
    // An empty string passes these checks and goes on to the lookup.
    const QJsonValue word = request.json.value(QLatin1String("word"));
    if (word.isUndefined() || word.isNull())
        throw ApiError(HttpStatus::BadRequest, QStringLiteral("The word field is required."));
    if (!word.isString())
        throw ApiError(HttpStatus::BadRequest, QStringLiteral("The word must be a string."));
    if (!dictionary->isInstalled())
        throw ApiError(HttpStatus::ServiceUnavailable,
            QStringLiteral("The WordNet database is not installed on this service."));
    const std::optional<WordNetEntry> entry = dictionary->lookUp(word.toString());
    return ApiResponse::json(QJsonObject {
        {QStringLiteral("entry"), entry ? QJsonValue(serviceEntry(*entry)) : QJsonValue::Null}});
}

} // namespace

// Builds one dictionary and shares it among the four handlers. Each lambda holds its own
// shared_ptr, so the dictionary lives as long as a handler that uses it, and it is const because
// they all read the same object.
void registerDictionaryRoutes(ApiRouter& router, ServiceContext&)
{
    const Dictionary dictionary = std::make_shared<const WordNetDictionary>();

    for (const char* path : {"/api/v1/define-mw", "/api/v1/define", "/api/v1/define-webster"}) {
        router.add(HttpMethod::Post, QString::fromLatin1(path), RouteAuth::Bearer,
            [dictionary](const ApiRequest& request) { return defineReply(dictionary, request); });
    }

    router.add(HttpMethod::Get, QStringLiteral("/api/v2/entries/en/{word}"), RouteAuth::Public,
        [dictionary](const ApiRequest& request) {
            const std::optional<WordNetEntry> entry
                = dictionary->lookUp(request.param(QStringLiteral("word")));
            // An unknown word is a 404 with a title and a message on this route, unlike the null
            // entry of the definition routes.
            if (!entry) {
                return ApiResponse::json(
                    QJsonObject {
                        {QStringLiteral("title"), QStringLiteral("No Definitions Found")},
                        {QStringLiteral("message"),
                            QStringLiteral("No definitions were found for this word.")},
                    },
                    HttpStatus::NotFound);
            }
            // The entry is wrapped in an array even though there is just one, so clients read the
            // first element.
            return ApiResponse::json(QJsonArray {publicEntry(*entry)});
        });
}

} // namespace service
