#include "passage_repository.h"

#include "core/services/api_client.h"

namespace {

// Runs on a copy of everything it needs: the repository may be gone once the call suspends.
QCoro::Task<QList<PassageMatch>> postQuery(ApiClient* api, QString path, QString query)
{
    QJsonObject body {{QStringLiteral("q"), query}};
    auto request = api->post(std::move(path), std::move(body));
    const QJsonObject reply = co_await std::move(request);
    co_return passageMatchesFromReply(reply);
}

} // namespace

QCoro::Task<QList<PassageMatch>> PassageRepository::lookup(const QString& query) const
{
    return postQuery(m_api, QStringLiteral("/api/v1/passage/lookup"), query);
}

QCoro::Task<QList<PassageMatch>> PassageRepository::lookupFts(const QString& query) const
{
    return postQuery(m_api, QStringLiteral("/api/v1/passage/lookup-fts"), query);
}
