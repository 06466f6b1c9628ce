// One authenticated POST /api/v1/passage/lookup-fts against the in-process local service, with
// the whole King James text indexed, over a kept-alive connection: what each keystroke of the
// passage search costs. Goal: under 10 ms a round trip.

#include "service/local_service.h"
#include "service/passage/bible_index.h"
#include "service/store/service_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

void BM_LookupFtsRoundTrip(benchmark::State& state)
{
    service::LocalService localService;
    if (!localService.listen(QHostAddress::LocalHost, 0).ok()) {
        state.SkipWithError("the local service did not start");
        return;
    }
    // Built (or read from the cache folder) before the clock runs.
    const service::BibleIndex* index = service::BibleIndex::forLibrary(localService.sword());
    if (!index || index->isEmpty()) {
        state.SkipWithError("the King James module is not installed");
        return;
    }
    service::NewAccount account;
    account.firstName = QStringLiteral("Local");
    account.lastName = QStringLiteral("User");
    account.email = QStringLiteral("local@orlinde.local");
    const service::UserRecord user = localService.store().createAccount(account);
    const QString token = localService.store().issueToken(user.id).plainText;

    QNetworkAccessManager network;
    QNetworkRequest request(
        QUrl(localService.baseUrl() + QStringLiteral("/api/v1/passage/lookup-fts")));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());

    const QList<QByteArray> bodies {
        R"({"q":"shepherd"})",
        R"({"q":"for god so loved the world"})",
        R"({"q":"the lord is my shephe"})",
        R"({"q":"faith hope charity"})",
        R"({"q":"in the beginning"})",
    };
    qsizetype i = 0;
    for (auto _ : state) {
        std::unique_ptr<QNetworkReply> reply(network.post(request, bodies[i]));
        i = (i + 1) % bodies.size();
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
            state.SkipWithError("the service did not answer 200");
            break;
        }
        benchmark::DoNotOptimize(QJsonDocument::fromJson(reply->readAll()));
    }
}
BENCHMARK(BM_LookupFtsRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace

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
