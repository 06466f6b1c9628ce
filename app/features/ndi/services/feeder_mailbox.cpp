#include "feeder_mailbox.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QObject>

std::shared_ptr<FeederMailbox> FeederMailbox::open(QObject* receiver, Handler handler)
{
    return std::make_shared<FeederMailbox>(receiver, std::move(handler));
}

FeederMailbox::FeederMailbox(QObject* receiver, Handler handler)
    : m_receiver(receiver)
    , m_handler(std::move(handler))
{ }

bool FeederMailbox::send(const QVariant& message)
{
    return post([self = weak_from_this(), message] {
        const auto door = self.lock();
        if (!door)
            return;
        Handler handler;
        {
            const QMutexLocker lock(&door->m_mutex);
            handler = door->m_handler;
        }
        if (handler)
            handler(message);
    });
}

bool FeederMailbox::post(std::function<void()> job)
{
    const QMutexLocker lock(&m_mutex);
    if (!m_open)
        return false;
    // Posting under the lock: close() cannot let the receiver go while this is queued.
    QMetaObject::invokeMethod(
        m_receiver, [self = shared_from_this(), job = std::move(job)] { self->deliver(job); },
        Qt::QueuedConnection);
    return true;
}

void FeederMailbox::deliver(const std::function<void()>& job)
{
    // Closing happens on this same thread, so the door cannot shut between check and run.
    if (isOpen())
        job();
}

void FeederMailbox::close()
{
    Handler dropped;
    const QMutexLocker lock(&m_mutex);
    m_open = false;
    dropped = std::move(m_handler);
    m_handler = nullptr;
}

bool FeederMailbox::isOpen() const
{
    const QMutexLocker lock(&m_mutex);
    return m_open;
}
