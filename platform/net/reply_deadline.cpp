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
