// One authenticated GET /api/v1/user against the in-process local service on loopback, over a
// kept-alive connection: the floor under every service request the program makes.

#include "service/local_service.h"
#include "service/store/service_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <benchmark/benchmark.h>
#include <memory>

static void BM_AuthenticatedUserRoundTrip(benchmark::State& state)
{
    service::LocalService localService;
    if (!localService.listen(QHostAddress::LocalHost, 0).ok()) {
        state.SkipWithError("the local service did not start");
        return;
    }
    service::NewAccount account;
    account.firstName = QStringLiteral("Local");
    account.lastName = QStringLiteral("User");
    account.email = QStringLiteral("local@orlinde.local");
    const service::UserRecord user = localService.store().createAccount(account);
    const QString token = localService.store().issueToken(user.id).plainText;

    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(localService.baseUrl() + QStringLiteral("/api/v1/user")));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());

    for (auto _ : state) {
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
            state.SkipWithError("the service did not answer 200");
            break;
        }
        benchmark::DoNotOptimize(reply->readAll());
    }
}
BENCHMARK(BM_AuthenticatedUserRoundTrip)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
