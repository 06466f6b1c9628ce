#include "reply_deadline.h"

#include <QNetworkReply>

void ReplyDeleteLater::operator()(QObject* object) const
{
    if (object)
        object->deleteLater();
}

ReplyDeadline::ReplyDeadline(QNetworkReply* reply, std::chrono::milliseconds timeout)
    : m_reply(reply)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, reply, [this] {
        m_timedOut = true;
        m_reply->abort();
    });
    m_timer.start(timeout);
}

void ReplyDeadline::stopWhenHeadersArrive()
{
    QObject::connect(m_reply, &QNetworkReply::metaDataChanged, &m_timer, &QTimer::stop);
}
