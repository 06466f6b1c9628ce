/*
 * Fetches Strong's data through free coroutines that receive the client, path and delay by value,
 * so a running fetch does not depend on the repository object that started it. Both kinds of fetch
 * go through getWithRetry() and differ in how they read the reply and which errors they turn into
 * a result.
 */
#include "strongs_repository.h"

#include "core/async/async.h"
#include "core/services/api_client.h"

#include <QPointer>

namespace {

// The client belongs to the program's container, which may end during the pause: the retry
// asks the guard first.
QCoro::Task<QJsonObject> getWithRetry(
    QPointer<ApiClient> api, QString path, std::chrono::milliseconds retryDelay)
{
    // Holds the first outcome outside the try block, because C++ does not allow co_await inside a
    // catch handler.
    std::optional<QJsonObject> reply;
    try {
        auto first = api->get(path);
        reply = co_await std::move(first);
    } catch (const ApiException& e) {
        // A 503 falls through to the retry, while a 404 is rethrown. If the client is already
        // gone, the server error itself is passed on.
        if (e.statusCode < 500 || e.statusCode > 599 || !api)
            throw;
    }
    if (reply)
        co_return *reply;
    auto pause = api->clock().delay(retryDelay);
    co_await std::move(pause);
    if (!api)
        throw TransportException(TransportException::Kind::network,
            QStringLiteral("Request to %1 ended with the service client").arg(path));
    // Not guarded by a catch, so a second failure goes to the caller whatever its status.
    auto second = api->get(path);
    co_return co_await std::move(second);
}

QCoro::Task<std::optional<StrongsEntry>> fetchEntryFrom(
    ApiClient* api, QString path, std::chrono::milliseconds retryDelay)
{
    std::optional<QJsonObject> reply;
    try {
        auto request = getWithRetry(api, std::move(path), retryDelay);
        reply = co_await std::move(request);
    } catch (const ApiException& e) {
        // Leaves reply unset for 404 and 400, which becomes nullopt below; other statuses,
        // including a 5xx that outlasted the retry, are rethrown.
        if (e.statusCode != 404 && e.statusCode != 400)
            throw;
    }
    if (!reply)
        co_return std::nullopt;
    co_return StrongsEntry::fromJson(*reply);
}

QCoro::Task<ChapterTags> fetchTagsFrom(
    ApiClient* api, QString path, std::chrono::milliseconds retryDelay)
{
    auto request = getWithRetry(api, std::move(path), retryDelay);
    const QJsonObject reply = co_await std::move(request);
    co_return chapterTagsFromReply(reply);
}

} // namespace

QCoro::Task<std::optional<StrongsEntry>> StrongsRepository::fetchEntry(
    const QString& strongsId) const
{
    return fetchEntryFrom(
        m_api, ApiPath(QStringLiteral("/api/v1/strongs")).segment(strongsId), m_retryDelay);
}

QCoro::Task<ChapterTags> StrongsRepository::fetchChapterTags(const QString& book, int chapter) const
{
    return fetchTagsFrom(m_api,
        ApiPath(QStringLiteral("/api/v1/strongs/verses")).segment(book).segment(chapter),
        m_retryDelay);
}

QCoro::Task<QJsonObject> StrongsRepository::getWithRetry(const QString& path) const
{
    // The leading :: picks the free function; the unqualified name would find this member instead.
    return ::getWithRetry(m_api, path, m_retryDelay);
}
