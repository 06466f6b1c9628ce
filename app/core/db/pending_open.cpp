#include "pending_open.h"

#include <QtDebug>
#include <coroutine>
#include <vector>

struct PendingOpen::State {
    bool done = false;
    Database database;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};

namespace {

template<typename State> class OutcomeAwaiter {
public:
    explicit OutcomeAwaiter(std::shared_ptr<State> state)
        : _state(std::move(state))
    { }

    bool await_ready() const noexcept { return _state->done; }
    void await_suspend(std::coroutine_handle<> waiter) { _state->waiters.push_back(waiter); }
    Database await_resume() const
    {
        if (_state->error)
            std::rethrow_exception(_state->error);
        return _state->database;
    }

private:
    std::shared_ptr<State> _state;
};

} // namespace

PendingOpen::PendingOpen(OptionsFactory factory)
    : _factory(std::move(factory))
{ }

PendingOpen::~PendingOpen() = default;

QCoro::Task<Database> PendingOpen::open()
{
    if (!_state) {
        _state = std::make_shared<State>();
        // Nobody awaits the driver: it finishes by itself and wakes the waiters.
        drive(_state, _factory);
    }
    return awaitOutcome(_state);
}

bool PendingOpen::isOpen() const
{
    return _state && _state->done && !_state->error;
}

bool PendingOpen::hasFailed() const
{
    return _state && _state->done && _state->error;
}

void PendingOpen::resetForTesting(OptionsFactory factory)
{
    if (factory)
        _factory = std::move(factory);
    _state.reset();
}

QCoro::Task<void> PendingOpen::drive(std::shared_ptr<State> state, OptionsFactory factory)
{
    try {
        DatabaseOpenOptions options;
        try {
            if (!factory)
                throw std::logic_error("no database was named");
            options = factory();
        } catch (const std::exception& error) {
            qWarning("[db] could not open a database: %s", error.what());
            throw;
        }
        // A failure from here on is logged by the opener, once, as this is the only attempt.
        state->database = co_await DatabaseOpener::open(std::move(options));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    const auto waiters = std::move(state->waiters);
    for (const std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

QCoro::Task<Database> PendingOpen::awaitOutcome(std::shared_ptr<State> state)
{
    co_return co_await OutcomeAwaiter<State>(std::move(state));
}
