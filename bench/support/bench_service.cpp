#include "bench_service.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QUrl>
#include <stdexcept>

std::unique_ptr<LocalServiceFixture> startLocalService(benchmark::State& state)
{
    return startLocalService(state, {});
}

std::unique_ptr<LocalServiceFixture> startLocalService(
    benchmark::State& state, service::LocalServiceOptions options)
{
    try {
        return std::make_unique<LocalServiceFixture>(std::move(options));
    } catch (const std::exception&) {
        state.SkipWithError("the local service did not start");
        return nullptr;
    }
}

QNetworkRequest authorizedRequest(const LocalServiceFixture& service, const QString& path)
{
    QNetworkRequest request(service.url(path));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Authorization", "Bearer " + service.token().toUtf8());
    return request;
}

int awaitStatus(QNetworkReply& reply)
{
    if (!reply.isFinished()) {
        QEventLoop loop;
        QObject::connect(&reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}
