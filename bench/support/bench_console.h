#pragma once

#include "platform/state/provider_container.h"

#include <QWidget>

class PresenterPage;

// The console as nobody signed in sees it: the keyring in memory (no system keyring needed) and
// the dark theme applied to the application.
void prepareSignedOutConsole(ProviderContainer& container);

// Shows the window at the console benchmarks' size (1600 × 1000) and lets it lay out and paint.
void showAtBenchSize(QWidget& window);

// Runs posted events and the event loop a few times, so queued layouts and repaints are done.
void settleEvents();

// A presenter page filling a 1600 × 1000 window, shown and settled.
struct PresenterBenchWindow {
    ProviderContainer container;
    QWidget window;
    PresenterPage* page = nullptr;

    PresenterBenchWindow();
};
