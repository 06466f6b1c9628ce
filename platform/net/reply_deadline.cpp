#include "reply_deadline.h"

#include "platform/time/clock.h"

#include <QNetworkReply>
#include <QPointer>

void ReplyDeleteLater::operator()(QObject* object) const
{
    if (!object)
        return;
    // Until the event loop deletes it, a reply can still deliver queued signals (after an
    // abort, say); whoever awaited it is gone, and a coroutine resumed now is freed memory.
    object->disconnect();
    object->deleteLater();
}

struct ReplyAnswer::Waiting {
    QMetaObject::Connection finished;
    QMetaObject::Connection deleted;
    bool gone = false;

    void forget()
    {
        QObject::disconnect(finished);
        QObject::disconnect(deleted);
    }
};

ReplyAnswer::ReplyAnswer(ReplyPtr& reply)
    : m_reply(&reply)
    , m_waiting(std::make_shared<Waiting>())
{ }

bool ReplyAnswer::await_ready() const noexcept
{
    return !*m_reply || (*m_reply)->isFinished();
}

void ReplyAnswer::await_suspend(std::coroutine_handle<> waiter)
{
    QNetworkReply* reply = m_reply->get();
    const std::shared_ptr<Waiting> waiting = m_waiting;
    waiting->finished = QObject::connect(reply, &QNetworkReply::finished, [waiting, waiter] {
        waiting->forget();
        waiter.resume();
    });
    waiting->deleted = QObject::connect(reply, &QObject::destroyed, [waiting, waiter] {
        waiting->forget();
        waiting->gone = true;
        waiter.resume();
    });
}

bool ReplyAnswer::await_resume() const
{
    if (m_waiting->gone || !*m_reply) {
        // Deleted already: nothing is left to delete later.
        (void)m_reply->release();
        return false;
    }
    return true;
}

ReplyDeadline::ReplyDeadline(QNetworkReply* reply, std::chrono::milliseconds timeout, Clock& clock)
    : m_reply(reply)
{
    QPointer<QNetworkReply> guard(reply);
    m_timer = clock.createTimer(TimerMode::singleShot, [this, guard] {
        if (!guard)
            return;
        m_timedOut = true;
        m_reply->abort();
    });
    m_timer->start(timeout);
}

ReplyDeadline::~ReplyDeadline()
{
    QObject::disconnect(m_headersArrived);
}

void ReplyDeadline::stop()
{
    m_timer->stop();
}

void ReplyDeadline::stopWhenHeadersArrive()
{
    m_headersArrived
        = QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, [this] { stop(); });
}
