/*
 * Keeps the outcome of one open and gives each caller a task on it, starting an attempt only when
 * no outcome is stored.
 */
#include "pending_open.h"

#include <QtDebug>
#include <stdexcept>

PendingOpen::PendingOpen(OptionsFactory factory, AfterFailure afterFailure)
    : m_factory(std::move(factory))
    , m_afterFailure(afterFailure)
{ }

PendingOpen::~PendingOpen() = default;

QCoro::Task<Database> PendingOpen::open()
{
    if (m_outcome && m_afterFailure == AfterFailure::retry && m_outcome->hasError())
        m_outcome.reset();
    // Nothing is awaited between this test and the assignment, so another caller on the same loop
    // cannot start a second open.
    if (!m_outcome)
        m_outcome = SharedFuture<Database>::start(openWith(m_factory));
    return m_outcome->result();
}

bool PendingOpen::isOpen() const
{
    return m_outcome && m_outcome->isDone() && !m_outcome->hasError();
}

bool PendingOpen::hasFailed() const
{
    return m_outcome && m_outcome->hasError();
}

// Static, with the factory by value: the coroutine owns its copy and does not touch the
// PendingOpen after suspending.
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
    // A failure from here on is logged by the opener, once per attempt.
    co_return co_await DatabaseOpener::open(std::move(options));
}
