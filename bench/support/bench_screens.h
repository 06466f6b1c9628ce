#pragma once

#include "support/bench_main.h"

#include <QTemporaryFile>
#include <QVariant>

// The output-window benchmarks run on a widgets application with a primary screen and three
// extended displays, like a laptop and projectors of 1080, 720 and 2160 rows. Call before
// runBenchmarks; the returned file holds the screen layout and must live until the program ends.
std::unique_ptr<QTemporaryFile> useLaptopAndProjectorScreens(BenchOptions& options);

// A widgets application on the offscreen platform (unless QT_QPA_PLATFORM names another), with the
// program's fonts loaded before the first benchmark, for benchmarks that paint the console's pages.
void useWidgetsWithAppFonts(BenchOptions& options);

// The name of the projector screen with this many rows (1080, 720 or 2160).
QString projectorName(int rows);
// Its display id in a list of display records as `getDisplays` answers it; empty if missing.
QString projectorId(const QVariant& displays, int rows);
