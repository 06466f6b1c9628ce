#pragma once

// A signed-in program listening in auto mode over the local service: its own state container,
// with the benchmark's microphone in place of the real one, no error reports and no wake lock.

#include "fixtures/local_service_fixture.h"
#include "platform/state/provider_container.h"
#include "support/bench_mic.h"

#include <QPointer>
#include <benchmark/benchmark.h>

class TranscriptionController;

struct BenchListening {
    ProviderContainer container;
    QPointer<BenchMic> mic;
    TranscriptionController* controller = nullptr;
};

// Signs `listening` in to `service` and starts the transcription in auto mode, with the service's
// detection pass off where `localPassOnly`; false, after telling `state` to skip, when a step
// did not come.
bool startListening(benchmark::State& state, LocalServiceFixture& service,
    BenchListening& listening, bool localPassOnly);
