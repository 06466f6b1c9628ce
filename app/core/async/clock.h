#pragma once

#include "platform/state/provider.h"
#include "platform/time/clock.h"

// The clock every timed holder is built with: the system's in the program, a FakeClock that the
// test moves by hand in tests (they override this provider before the first read).
extern const ObjectProvider<Clock> clockProvider;

// The clock of the program's container (ProviderContainer::global()), else the system's: for
// widgets raised from anywhere with nothing but a parent at hand (toasts, tooltips, flashes).
Clock& appClock();
