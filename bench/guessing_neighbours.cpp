// A phone pairing and a person signing in while hostile machines on the church's network guess.
// Every request is handed to the service's own router with a peer address from the
// documentation ranges, as the HTTP server would hand it; no traffic is sent.
//
// PhonePairs/addresses:N — N IPv4 addresses each send as many wrong codes as they may right
// after a pairing is opened; then the phone enters the six digits ("typed_pairs") or, on a
// pairing of its own, posts the QR code's secret ("qr_pairs"). Out of 40 each.
//
// SignIn/guessers:0 — 16 IPv4 addresses, each posting wrong passwords for other accounts as
// fast as answers come back, at the real cost of a hash (Argon2id, 64 MiB, two passes).
// SignIn/guessers:1 — one device on 8 addresses of the person's IPv6 /64 does the same.
// A person at another address tries the right password up to 3 times, 2 s apart.
// "signed_in" counts the rounds (of 5) in which one of the 3 tries signed in, "tries" the tries
// it took on average, "sign_in_ms" the time from the first try to the answer that signed in.
// Goal: every phone pairs by the QR code, and every person signs in within 3 tries.

#include "service/identity/password_sign_in.h"
#include "service/local_service.h"
#include "support/bench_main.h"
#include "support/bench_service.h"
#include "support/fake_clock.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <benchmark/benchmark.h>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kPairingRounds = 40;
constexpr int kSignInRounds = 5;
constexpr int kTries = 3;
constexpr int kMsBetweenTries = 2000;
constexpr auto kPassword = "the person's own password";

QCoro::Task<service::ApiResponse> routed(
    const service::ApiRouter& router, service::ApiRequest request)
{
    service::ApiRouter::Reply reply = router.handle(std::move(request));
    if (auto* now = std::get_if<service::ApiResponse>(&reply))
        co_return std::move(*now);
    auto later = std::move(std::get<QCoro::Task<service::ApiResponse>>(reply));
    co_return co_await std::move(later);
}

service::ApiRequest requestFrom(
    service::HttpMethod method, const QString& path, const QString& address)
{
    service::ApiRequest request;
    request.method = method;
    request.methodText = service::methodName(method);
    request.path = path;
    request.peerAddress = address;
    return request;
}

service::ApiResponse answerNow(const service::ApiRouter& router, service::ApiRequest request)
{
    std::optional<service::ApiResponse> answer;
    auto wait = [](QCoro::Task<service::ApiResponse> task,
                    std::optional<service::ApiResponse>* out) -> QCoro::Task<> {
        *out = co_await std::move(task);
    };
    auto running = wait(routed(router, std::move(request)), &answer);
    spinUntil([&] { return answer.has_value(); }, 600'000);
    return answer.value_or(service::ApiResponse {});
}

// ---- pairing ----

int pairFrom(LocalServiceFixture& service, const QString& address, const QJsonObject& body)
{
    service::ApiRequest request
        = requestFrom(service::HttpMethod::Post, "/api/v1/follow/pair", address);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return int(answerNow(service.localService().router(), std::move(request)).status);
}

QJsonObject openPairing(LocalServiceFixture& service)
{
    service::ApiRequest request
        = requestFrom(service::HttpMethod::Post, "/api/v1/follow/pairing-codes", "127.0.0.1");
    request.headers = {{"Authorization", "Bearer " + service.token().toLatin1()}};
    return QJsonDocument::fromJson(
        answerNow(service.localService().router(), std::move(request)).body)
        .object();
}

void guessCodes(LocalServiceFixture& service, int addresses, const QString& code)
{
    for (int i = 0; i < addresses; ++i) {
        for (int g = 0; g < 10; ++g)
            pairFrom(service, QStringLiteral("192.0.2.%1").arg(10 + i),
                {{"code",
                    QStringLiteral("%1").arg(
                        (code.toInt() + 1 + i * 10 + g) % 1000000, 6, 10, QLatin1Char('0'))}});
    }
}

void BM_PhonePairs(benchmark::State& state)
{
    const int addresses = int(state.range(0));
    FakeClock clock;
    service::LocalServiceOptions options;
    options.timerClock = &clock;
    auto service = startLocalService(state, options);
    if (!service)
        return;
    int typed = 0;
    int scanned = 0;
    for (auto _ : state) {
        for (int round = 0; round < kPairingRounds; ++round) {
            // Each round in a minute of its own: the tries a minute start afresh.
            clock.advance(61 * 1000);
            const QJsonObject forTyping = openPairing(*service);
            guessCodes(*service, addresses, forTyping.value("code").toString());
            if (pairFrom(*service, "198.51.100.7", {{"code", forTyping.value("code")}}) == 201)
                ++typed;
            clock.advance(61 * 1000);
            const QJsonObject forScanning = openPairing(*service);
            guessCodes(*service, addresses, forScanning.value("code").toString());
            const QString secret
                = forScanning.value("pair_url").toString().section("#/follow/pair/", 1);
            if (pairFrom(*service, "198.51.100.7", {{"secret", secret}}) == 201)
                ++scanned;
        }
    }
    state.counters["typed_pairs"] = typed / double(state.iterations());
    state.counters["qr_pairs"] = scanned / double(state.iterations());
}

// ---- sign-in ----

// A browser at one address: its sign-in page's ticket and cookie.
struct Page {
    QString address;
    QString ticket;
    QByteArray cookie;
};

Page openPage(const service::ApiRouter& router, const QString& address)
{
    service::ApiRequest request
        = requestFrom(service::HttpMethod::Get, "/oauth/authorize", address);
    request.query.addQueryItem("response_type", "code");
    request.query.addQueryItem("client_id", "orlinde-desktop");
    request.query.addQueryItem("redirect_uri", "http://127.0.0.1:45678/");
    request.query.addQueryItem("state", "s");
    request.query.addQueryItem("code_challenge", QString(43, QLatin1Char('c')));
    request.query.addQueryItem("code_challenge_method", "S256");
    const service::ApiResponse page = answerNow(router, std::move(request));
    static const QRegularExpression field(QStringLiteral("name=\"ticket\" value=\"([^\"]+)\""));
    Page opened {.address = address,
        .ticket = field.match(QString::fromUtf8(page.body)).captured(1),
        .cookie = {}};
    for (const auto& [name, value] : page.headers) {
        if (name == "Set-Cookie")
            opened.cookie = value.split(';').value(0);
    }
    return opened;
}

service::ApiRequest signInPost(const Page& page, const QString& email, const QString& password)
{
    service::ApiRequest request
        = requestFrom(service::HttpMethod::Post, "/oauth/authorize", page.address);
    QUrlQuery form;
    form.addQueryItem("ticket", page.ticket);
    form.addQueryItem("email", QString::fromLatin1(QUrl::toPercentEncoding(email)));
    form.addQueryItem("password", QString::fromLatin1(QUrl::toPercentEncoding(password)));
    request.body = form.toString(QUrl::FullyEncoded).toUtf8();
    request.headers
        = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", page.cookie}};
    return request;
}

// Posts wrong passwords from one page until told to stop, each as soon as the last is answered.
QCoro::Task<> guessUntil(
    const service::ApiRouter& router, Page page, int poster, std::shared_ptr<bool> stop)
{
    int guess = 0;
    while (!*stop) {
        auto answer = routed(router,
            signInPost(page, QStringLiteral("someone%1@example.org").arg(poster * 1000 + guess++),
                "a guess"));
        const service::ApiResponse response = co_await std::move(answer);
        // Refused at once (a full queue): the guesser comes straight back, after a breath.
        if (int(response.status) != 401) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(50));
            co_await std::move(pause);
        }
    }
}

void BM_SignIn(benchmark::State& state)
{
    const bool insideSlash64 = state.range(0) != 0;
    auto service = startLocalService(state);
    if (!service)
        return;
    service::LocalService& local = service->localService();
    const auto hash = service::PasswordSignIn::hashNow(QString::fromLatin1(kPassword), {});
    if (!hash) {
        state.SkipWithError("the password could not be hashed");
        return;
    }
    local.passwords().storePassword(service->user().id, *hash, false);
    const service::ApiRouter& router = local.router();

    int signedIn = 0;
    int tries = 0;
    double signInMs = 0;
    for (auto _ : state) {
        for (int round = 0; round < kSignInRounds; ++round) {
            auto stop = std::make_shared<bool>(false);
            std::vector<QCoro::Task<>> guessers;
            const int addresses = insideSlash64 ? 8 : 16;
            for (int i = 0; i < addresses; ++i) {
                const QString address = insideSlash64
                    ? QStringLiteral("2001:db8:0:7::%1").arg(i + 1 + round * 16, 0, 16)
                    : QStringLiteral("198.18.%1.%2").arg(round).arg(10 + i);
                const Page page = openPage(router, address);
                for (int poster = 0; poster < 6; ++poster)
                    guessers.push_back(guessUntil(router, page, i * 6 + poster, stop));
            }
            spinUntil([] { return false; }, 500); // the guessing under way
            const Page person = openPage(router,
                insideSlash64 ? QStringLiteral("2001:db8:0:7::ff%1").arg(round)
                              : QStringLiteral("198.51.100.%1").arg(20 + round));
            QElapsedTimer clock;
            clock.start();
            for (int attempt = 1; attempt <= kTries; ++attempt) {
                const service::ApiResponse answer = answerNow(router,
                    signInPost(person, QString::fromLatin1("local@orlinde.local"),
                        QString::fromLatin1(kPassword)));
                if (int(answer.status) == 303) {
                    ++signedIn;
                    tries += attempt;
                    signInMs += double(clock.nsecsElapsed()) / 1e6;
                    break;
                }
                if (attempt < kTries)
                    spinUntil([] { return false; }, kMsBetweenTries);
            }
            *stop = true;
            // The guessers' last posts are answered before the next round.
            spinUntil([&] { return local.passwords().checksTaken() == 0; }, 600'000);
            spinUntil([] { return false; }, 200);
        }
    }
    const double rounds = double(state.iterations()) * kSignInRounds;
    state.counters["signed_in"] = signedIn / double(state.iterations());
    state.counters["tries"] = signedIn ? tries / double(signedIn) : 0;
    state.counters["sign_in_ms"] = signedIn ? signInMs / double(signedIn) : 0;
    state.counters["rounds"] = rounds / double(state.iterations());
}

} // namespace

BENCHMARK(BM_PhonePairs)
    ->ArgName("addresses")
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SignIn)
    ->ArgName("guessers")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

ORLINDE_BENCHMARK_MAIN()
