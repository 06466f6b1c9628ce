/*
 * Registers two bearer-guarded GET routes over the Strong's data: one answers a single dictionary
 * entry with its usage counts, the other a chapter's words, each with its position and Strong's
 * number. The entry route is a coroutine that checks the id, reads the lexicon and then waits for
 * the Bible index, which supplies the counts. The chapter route runs straight through and keeps
 * its finished replies in a cache that lives as long as its handler. Both refuse a request by
 * throwing ApiError with the HTTP status.
 */
#include "scripture/book_tables.h"
#include "service/api/api_response.h"
#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/passage/bible_index.h"
#include "service/passage/bible_index_loader.h"
#include "service/sword/strongs_lexicon.h"
#include "service/sword/strongs_markup.h"
#include "service/sword/sword_library.h"

#include <QCache>
#include <QJsonArray>
#include <memory>

namespace service {
namespace {

// The same keys are sent whatever is missing. Without usage the total is null and the breakdown an
// empty array, so a client tells "not counted" from "counted, none found" by the total, not by the
// breakdown.
QJsonObject entryJson(const LexiconEntry& entry, const std::optional<StrongsUsage>& usage)
{
    QJsonArray breakdown;
    if (usage) {
        for (const UsagePhraseCount& phrase : usage->phrases) {
            breakdown.append(QJsonObject {
                {QStringLiteral("phrase"), phrase.phrase},
                {QStringLiteral("count"), phrase.count},
                {QStringLiteral("refs"), QJsonArray::fromStringList(phrase.refs)},
            });
        }
    }
    return QJsonObject {
        {QStringLiteral("id"), entry.id},
        {QStringLiteral("lemma"), entry.lemma},
        {QStringLiteral("transliteration"), jsonOrNull(entry.transliteration)},
        {QStringLiteral("pronunciation"), jsonOrNull(entry.pronunciation)},
        {QStringLiteral("parts_of_speech"), QJsonValue::Null},
        {QStringLiteral("definition"), entry.definition},
        {QStringLiteral("extended_definition"),
            entry.fullDefinition.isEmpty() ? QJsonValue(QJsonValue::Null)
                                           : QJsonValue(entry.fullDefinition)},
        // No fuller lexicon is installed with the service: only Strong's own words are sent.
        {QStringLiteral("extended_definition_html"), QJsonValue::Null},
        {QStringLiteral("strongs_definition_html"),
            entry.definitionHtml.isEmpty() ? QJsonValue(QJsonValue::Null)
                                           : QJsonValue(entry.definitionHtml)},
        {QStringLiteral("kjv_usage"), jsonOrNull(entry.kjvUsage)},
        {QStringLiteral("derivation"), jsonOrNull(entry.derivation)},
        {QStringLiteral("cross_ref"),
            entry.crossRefs.isEmpty() ? QJsonValue(QJsonValue::Null)
                                      : QJsonValue(entry.crossRefs.join(QStringLiteral(", ")))},
        {QStringLiteral("usage_total_count"),
            usage ? QJsonValue(usage->total) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("usage_breakdown"), breakdown},
    };
}

} // namespace

namespace {

// The library is read before the wait only: across it, nothing but values and the loader.
QCoro::Task<ApiResponse> entryReply(
    const SwordLibrary* sword, QPointer<BibleIndexLoader> loader, ApiRequest request)
{
    const QString requested = request.param(QStringLiteral("id"));
    // The refusals run from cheap to costly and all come before the wait: a malformed id gives
    // 400, missing dictionaries 503, an unknown number 404. None of them depends on the index
    // being loaded.
    const auto id = normaliseStrongsId(requested);
    if (!id)
        throw ApiError(HttpStatus::BadRequest,
            QStringLiteral("A Strong's number is H or G followed by digits."));
    const StrongsLexicon lexicon(*sword);
    if (!lexicon.isInstalled())
        throw ApiError(HttpStatus::ServiceUnavailable,
            QStringLiteral("The Strong's dictionaries are not installed on this service."));
    const auto entry = lexicon.entry(*id);
    if (!entry)
        throw ApiError(HttpStatus::NotFound, QStringLiteral("No Strong's entry for %1.").arg(*id));
    // Counting needs the King James text; without it the entry comes without counts.
    auto waiting = BibleIndexLoader::waitForIndex(loader);
    // The index may be null here. It is used in the very next statement with no further suspension
    // between, so the raw pointer is not held across another wait.
    BibleIndex* index = co_await std::move(waiting);
    co_return ApiResponse::json(entryJson(*entry, index ? index->usage(*id) : std::nullopt));
}

} // namespace

// Both pointers are copied out of the context now, so they must be set before this call; a later
// change to the context does not reach the handlers. The library is held as a raw pointer and must
// outlive the routes.
void registerStrongsRoutes(ApiRouter& router, ServiceContext& context)
{
    const SwordLibrary* sword = context.sword;

    const QPointer<BibleIndexLoader> loader = context.bibleIndex;
    // The request is taken by value and moved into the coroutine, whose frame then owns it across
    // the wait.
    router.addAsync(HttpMethod::Get, QStringLiteral("/api/v1/strongs/{id}"), RouteAuth::Bearer,
        [sword, loader](
            ApiRequest request) { return entryReply(sword, loader, std::move(request)); });

    // The module does not change while the service runs, and reading a chapter's tags out of it
    // takes milliseconds: the replies of recent chapters are kept (a few megabytes at most).
    auto recentTags = std::make_shared<QCache<QString, ApiResponse>>(4 * 1024);
    router.add(HttpMethod::Get, QStringLiteral("/api/v1/strongs/verses/{book}/{chapter}"),
        RouteAuth::Bearer, [sword, recentTags](const ApiRequest& request) {
            const QString book = request.param(QStringLiteral("book"));
            if (osisBookId(book).isEmpty())
                throw ApiError(HttpStatus::NotFound, QStringLiteral("Unknown book."));
            bool ok = false;
            const int chapter = request.param(QStringLiteral("chapter")).toInt(&ok);
            // The key holds the parsed number, so chapters "3" and "03" share an entry, while the
            // book stays as it was sent.
            const QString key = book + QLatin1Char('|') + QString::number(chapter);
            // A hit skips the checks below, which holds because only complete replies are stored.
            // It is returned as a copy, since the cache owns the object and may delete it on a
            // later insert.
            if (const ApiResponse* kept = ok ? recentTags->object(key) : nullptr)
                return *kept;
            const SwordLibrary& library = *sword;
            const QString module = QString::fromLatin1(BibleIndex::kModule);
            if (!library.module(module))
                throw ApiError(HttpStatus::ServiceUnavailable,
                    QStringLiteral("The King James text is not installed on this service."));
            // Text that is not a number is refused here, after the module check, with the same 404
            // as a chapter out of range.
            if (!ok || chapter < 1 || chapter > library.chapterCount(module, book))
                throw ApiError(HttpStatus::NotFound, QStringLiteral("No such chapter."));

            QJsonObject tags;
            const QList<int> verses = library.chapter(module, book, chapter).keys();
            for (const int verse : verses) {
                const auto raw = library.rawVerse(module, book, chapter, verse);
                if (!raw)
                    continue;
                QJsonArray words;
                // Counts from 0 in each verse and advances for untagged words too: three words
                // with only the middle one untagged get 0, 1 and 2, with a null strongs_id at 1.
                int position = 0;
                for (const StrongsWord& word : strongsWords(*raw)) {
                    QJsonObject tag {{QStringLiteral("position"), position++},
                        {QStringLiteral("english_word"), word.englishWord}};
                    tag.insert(QStringLiteral("strongs_id"),
                        word.strongsId.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                 : QJsonValue(word.strongsId));
                    words.append(tag);
                }
                // Verses without words are left out, so clients must expect gaps in the verse
                // keys.
                if (!words.isEmpty())
                    tags.insert(QString::number(verse), words);
            }
            const ApiResponse reply = ApiResponse::json(QJsonObject {{QStringLiteral("book"), book},
                {QStringLiteral("chapter"), chapter}, {QStringLiteral("tags"), tags}});
            // Cost in kilobytes.
            recentTags->insert(key, new ApiResponse(reply), int(reply.body.size() / 1024) + 1);
            // The local is returned because the cache deletes an object at once if its cost
            // exceeds the whole limit. The added 1 keeps small replies from costing nothing: 10000
            // bytes cost 9 + 1 = 10.
            return reply;
        });
}

} // namespace service
