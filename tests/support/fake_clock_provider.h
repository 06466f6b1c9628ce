#pragma once

#include "core/async/clock.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"
#include "support/fake_clock.h"

// Gives the container a FakeClock; call before anything timed is read from it.
inline FakeClock& useFakeClock(ProviderContainer& container)
{
    container.overrideWith(clockProvider, [](Ref&) { return std::make_unique<FakeClock>(); });
    return static_cast<FakeClock&>(container.read(clockProvider));
}

// A container with a FakeClock made the program's container while it lives, for widgets that
// take the clock of the global container (toasts, tooltips, flashes).
struct GlobalFakeClock {
    GlobalFakeClock() { ProviderContainer::setGlobal(&container); }
    ~GlobalFakeClock() { ProviderContainer::setGlobal(nullptr); }
    GlobalFakeClock(const GlobalFakeClock&) = delete;
    GlobalFakeClock& operator=(const GlobalFakeClock&) = delete;

    ProviderContainer container;
    FakeClock& clock = useFakeClock(container);
};
