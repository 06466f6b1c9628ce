// How long a person's sign-in takes while another device floods the sign-in page with posts,
// each password checked at the service's real cost (Argon2id, 64 MiB, two passes):
//   - abandoned: 300 posts whose clients hang up while they wait;
//   - kept open: 200 wrong posts whose clients wait for their answers;
// and the person's own post, from another device, right after the flood. The figure is the
// time from the person's post to its answer ("sign_in_ms"), and the hashes checked meanwhile.
// Goal: a few seconds, whatever the flood.
//
// The checks are driven in-process (PasswordSignIn::check with the posts' addresses and the
// flags the HTTP server sets when a client hangs up), since every test client shares loopback.

#include "service/identity/password_sign_in.h"
#include "service/local_service.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <memory>
#include <optional>
#include <vector>

namespace {

using service::PasswordSignIn;

constexpr auto kEmail = "local@orlinde.local";
constexpr auto kPassword = "the operator's own password";

QCoro::Task<> signInto(PasswordSignIn& passwords, QString email, QString password, QString address,
    PasswordSignIn::ClientGone gone, std::optional<PasswordSignIn::Verdict>* out)
{
    auto checking = passwords.check(email, password, address, gone);
    *out = (co_await std::move(checking)).verdict;
}

void BM_SignInDuringFlood(benchmark::State& state)
{
    const bool abandoned = state.range(0) != 0;
    const int floodPosts = abandoned ? 300 : 200;
    auto service = startLocalService(state);
    if (!service)
        return;
    PasswordSignIn& passwords = service->localService().passwords();
    const auto hash = PasswordSignIn::hashNow(QString::fromLatin1(kPassword), {});
    if (!hash) {
        state.SkipWithError("the password could not be hashed");
        return;
    }
    passwords.storePassword(service->user().id, *hash, false);

    double signInMs = 0;
    double hashed = 0;
    for (auto _ : state) {
        const int hashedBefore = passwords.checksHashed();
        std::vector<std::optional<PasswordSignIn::Verdict>> verdicts(
            static_cast<size_t>(floodPosts));
        std::vector<std::shared_ptr<std::atomic<bool>>> gone;
        std::vector<QCoro::Task<>> tasks;
        for (int i = 0; i < floodPosts; ++i) {
            gone.push_back(std::make_shared<std::atomic<bool>>(false));
            tasks.push_back(signInto(passwords, QStringLiteral("someone@example.org"),
                QStringLiteral("guess %1").arg(i), QStringLiteral("192.0.2.66"), gone.back(),
                &verdicts[size_t(i)]));
        }
        if (abandoned) {
            for (const auto& flag : gone)
                flag->store(true);
        }
        QElapsedTimer clock;
        clock.start();
        std::optional<PasswordSignIn::Verdict> mine;
        tasks.push_back(signInto(passwords, QString::fromLatin1(kEmail),
            QString::fromLatin1(kPassword), QStringLiteral("203.0.113.5"), {}, &mine));
        if (!spinUntil([&] { return mine.has_value(); }, 600'000)
            || *mine != PasswordSignIn::Verdict::signedIn) {
            state.SkipWithError("the sign-in did not succeed");
            return;
        }
        signInMs += double(clock.nsecsElapsed()) / 1e6;
        hashed += passwords.checksHashed() - hashedBefore;
        // The flood's answers before the next round.
        spinUntil(
            [&] {
                for (const auto& verdict : verdicts) {
                    if (!verdict)
                        return false;
                }
                return true;
            },
            600'000);
    }
    state.counters["sign_in_ms"] = signInMs / double(state.iterations());
    state.counters["hashes_before_answer"] = hashed / double(state.iterations());
}

} // namespace

BENCHMARK(BM_SignInDuringFlood)
    ->ArgName("abandoned")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

ORLINDE_BENCHMARK_MAIN()
