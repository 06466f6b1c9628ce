#include "pending_open.h"

#include <QtDebug>
#include <stdexcept>

PendingOpen::PendingOpen(OptionsFactory factory)
    : _factory(std::move(factory))
{ }

PendingOpen::~PendingOpen() = default;

QCoro::Task<Database> PendingOpen::open()
{
    if (!_outcome)
        _outcome = SharedFuture<Database>::start(openWith(_factory));
    return _outcome->result();
}

bool PendingOpen::isOpen() const
{
    return _outcome && _outcome->isDone() && !_outcome->hasError();
}

bool PendingOpen::hasFailed() const
{
    return _outcome && _outcome->hasError();
}

QCoro::Task<Database> PendingOpen::openWith(OptionsFactory factory)
{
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
    co_return co_await DatabaseOpener::open(std::move(options));
}
