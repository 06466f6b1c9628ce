#include "wait_until.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <algorithm>

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTimer wake; // ends the wait for events at the deadline
        wake.setSingleShot(true);
        wake.start(int(deadline.remainingTime()));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool waitForIdleNetwork(const QNetworkAccessManager& network, int timeoutMs)
{
    // Replies are children of their manager until someone takes them.
    const auto idle = [&network] {
        const QList<QNetworkReply*> replies = network.findChildren<QNetworkReply*>();
        return std::all_of(replies.cbegin(), replies.cend(),
            [](const QNetworkReply* reply) { return reply->isFinished(); });
    };
    // A turn of the loop as a fixed wait would give: posted events, and objects let go.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (waitUntil(idle, timeoutMs))
        return true;
    for (const QNetworkReply* reply : network.findChildren<QNetworkReply*>())
        if (!reply->isFinished())
            qWarning().noquote() << "still waiting for" << reply->url().toString();
    return false;
}
