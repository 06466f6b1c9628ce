#include "clock.h"

#include "platform/state/provider_container.h"

namespace {
// The container owns what its recipe returns, so the process-wide clock is lent through this.
class BorrowedClock final : public Clock {
public:
    qint64 steadyMs() const override { return systemClock().steadyMs(); }
    qint64 wallMs() const override { return systemClock().wallMs(); }
    std::unique_ptr<ClockTimer> createTimer(
        TimerMode mode, std::function<void()> onTimeout) override
    {
        return systemClock().createTimer(mode, std::move(onTimeout));
    }
};
} // namespace

const ObjectProvider<Clock> clockProvider {"clockProvider",
    [](Ref&) -> std::unique_ptr<Clock> { return std::make_unique<BorrowedClock>(); }};

Clock& appClock()
{
    if (ProviderContainer* container = ProviderContainer::global())
        return container->read(clockProvider);
    return systemClock();
}
