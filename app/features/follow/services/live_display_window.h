#pragma once

#include "platform/state/provider.h"

#include <QUrl>
#include <functional>

// The follow display page of the web application: the web base address (a setting) followed by
// the route fragment "#/follow/display".
QUrl liveDisplayUrl();

// Asks the system to open the follow display page in the default browser and returns at once.
// A failure to launch is only written to the debug log.
void openLiveDisplayWindow();

// What the casting controller calls to open the page. The program's opener never throws; tests
// put their own in its place (one that records, or one that throws).
using LiveDisplayOpener = std::function<void()>;
extern const ValueProvider<LiveDisplayOpener> liveDisplayOpenerProvider;
