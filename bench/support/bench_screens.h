#pragma once

#include "support/bench_main.h"

#include <QTemporaryFile>

// The output-window benchmarks run on a widgets application with a primary screen and one
// 1920 × 1080 extended display, like a laptop and a projector. Call before runBenchmarks; the
// returned file holds the screen layout and must live until the program ends.
std::unique_ptr<QTemporaryFile> useLaptopAndProjectorScreens(BenchOptions& options);
