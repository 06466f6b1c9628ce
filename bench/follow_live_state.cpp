// Follow mode over loopback, both devices in this process: a live change on the presenter
// reaching the follower's verses state, measured from the moment the 100 ms coalescing timer
// fires (goal: p95 under 5 ms, so under 105 ms from the change).

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "features/auth/providers/auth_providers.h"
#include "features/auth/services/auth_service.h"
#include "features/display_settings/providers/signed_in_bible_prefs.h"
#include "features/follow/providers/user_prefs_publisher.h"
#include "features/follow/services/follow_publisher.h"
#include "features/follow/services/follow_subscriber.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/ref.h"
#include "support/bench_main.h"
#include "support/bench_service.h"
#include "support/fake_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

// One signed-in device with a hand-moved clock.
struct Device {
    ProviderContainer container;
    // Points into the container, which owns the clock, so it is valid only as long as the
    // container is.
    FakeClock* clock = nullptr;

    Device(const LocalServiceFixture& service)
    {
        // The override has to come before the first read of the clock, because the cast below is
        // valid only for a FakeClock.
        container.overrideWith(clockProvider, [](Ref&) { return std::make_unique<FakeClock>(); });
        clock = &static_cast<FakeClock&>(container.read(clockProvider));
        const QString token = service.token();
        // The token is captured by copy, so the factory does not depend on the constructor's
        // locals. Both devices take it from the same service and so sign in with the same
        // credentials.
        container.overrideWith(
            secureStoreProvider, [token](Ref& ref) -> std::unique_ptr<SecureStore> {
                auto store = std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
                store->put(QString::fromLatin1(AuthService::kTokenKey), token);
                return store;
            });
        const QString base = service.baseUrl();
        container.overrideWith(apiClientProvider, [base](Ref& ref) {
            return std::make_unique<ApiClient>(base, ref.read(clockProvider));
        });
        useSignedInBiblePrefs(container);
    }

    // Waits for sign-in before reading the publisher, then until that listens. False means one of
    // the two waits ran out.
    bool start()
    {
        container.read(authNotifierProvider);
        if (!spinUntil(
                [this] { return container.read(authNotifierProvider).state().isAuthenticated(); }))
            return false;
        container.read(userPrefsPublisherProvider);
        return spinUntil(
            [this] { return container.read(userPrefsPublisherProvider).isListening(); });
    }
};

void BM_FollowLiveStateApplied(benchmark::State& state)
{
    auto service = startLocalService(state);
    if (!service)
        return;
    Device presenter(*service);
    Device follower(*service);
    if (!presenter.start() || !follower.start()) {
        state.SkipWithError("the devices did not sign in");
        return;
    }
    FollowPublisher publisher(presenter.container);
    launch(publisher.start());
    auto subscriber = follower.container.read(followSubscriberProvider);
    // The follower's request has to be out before the presenter changes anything, so that the
    // rounds measure delivery and not subscribing.
    if (!spinUntil([&] { return subscriber && subscriber->hasRequested(); })) {
        state.SkipWithError("the follower did not subscribe");
        return;
    }
    VersesController& live = presenter.container.read(versesControllerProvider);
    const VersesController& mirrored = follower.container.read(versesControllerProvider);
    // A word goes live before the timed rounds because they change only its page.
    live.sendWordToLive(
        WordEntry {.word = "grace", .phonetic = {}, .meanings = {}, .source = "wn"});
    presenter.clock->advance(100);
    spinUntil([&] { return mirrored.liveWord().has_value(); });

    std::vector<double> latenciesMs;
    int page = 0;
    for (auto _ : state) {
        // Pages only grow, so a value left from the previous round can't satisfy the wait below.
        ++page;
        live.setLiveWordPage(page);
        // Moves the clock to 1 ms short of the 100 ms coalescing delay before the stopwatch
        // starts, leaving the timer itself to fire inside the measured part.
        presenter.clock->advance(99);
        QElapsedTimer fired;
        fired.start();
        presenter.clock->advance(1); // the coalescing timer fires and the event goes out
        if (!spinUntil([&] { return mirrored.liveWordPage() == page; }, 5000)) {
            state.SkipWithError("the follower did not apply the change");
            return;
        }
        const double ms = fired.nsecsElapsed() / 1e6;
        latenciesMs.push_back(ms);
        // SetIterationTime takes seconds, so 4 ms is passed as 0.004.
        state.SetIterationTime(ms / 1000.0);
    }
    // With no samples, size() - 1 in the lambda below would wrap around and the index would be out
    // of range.
    if (latenciesMs.empty())
        return;
    std::sort(latenciesMs.begin(), latenciesMs.end());
    // Picks a sample by rank without interpolating: of 300 sorted samples, 0.95 gives index 285.
    // The min keeps a q of 1 on the last sample.
    const auto at = [&](double q) {
        return latenciesMs[std::min(latenciesMs.size() - 1, size_t(q * latenciesMs.size()))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
    // The coalescing delay passes on the fake clock and costs no real time, so it is added here: 4
    // ms measured becomes 104 ms.
    state.counters["from_change_p95_ms"] = at(0.95) + 100;
}
BENCHMARK(BM_FollowLiveStateApplied)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

} // namespace

ORLINDE_BENCHMARK_MAIN()
