/*
 * Fetches an update feed, has it parsed and reports through signals whether a newer release
 * exists. Both the schedule timer and checkForUpdatesInBackground end up in checkNow, a coroutine
 * that suspends while the reply arrives and again while the feed is read. The updater can be
 * destroyed during either wait or by a listener, so the coroutine keeps what it needs in its own
 * frame and looks at a guarded pointer before it touches members again. Fetch failures travel as
 * text in a Fetched, while an unreadable feed arrives as an exception.
 */
#include "appcast_updater.h"

#include "platform/net/reply_deadline.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <memory>

namespace {

struct Fetched {
    QByteArray body;
    std::optional<QString> error;
};

QCoro::Task<Appcast> readFeedInPlace(QByteArray xml)
{
    co_return parseAppcast(xml);
}

} // namespace

AppcastUpdater::AppcastUpdater(
    QString currentVersion, QString platform, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_currentVersion(std::move(currentVersion))
    , m_platform(std::move(platform))
    , m_clock(clock)
    , m_network(new QNetworkAccessManager(this))
    , m_readFeed(readFeedInPlace)
    , m_scheduleTimer(clock.createTimer(TimerMode::repeating, [this] { checkNow(); }))
{
    // Zero turns off Qt's own inactivity timeout, which leaves the ReplyDeadline in checkNow as
    // the limit on a fetch.
    m_network->setTransferTimeout(0);
}

AppcastUpdater::~AppcastUpdater() = default;

void AppcastUpdater::setFeedUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // Checked before the assignment, so a rejected address leaves the previous one in force.
    if (!parsed.isValid() || parsed.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw UpdaterSetupError(
            "the update feed address is not an http(s) URL: " + url.toStdString());
    m_feedUrl = parsed;
}

void AppcastUpdater::setFeedReader(FeedReader reader)
{
    // An empty function restores the default reader, so checkNow has one to call.
    m_readFeed = reader ? std::move(reader) : FeedReader(readFeedInPlace);
}

void AppcastUpdater::setScheduledCheckInterval(int seconds)
{
    if (seconds < 0)
        throw UpdaterSetupError("the scheduled-check interval cannot be negative");
    m_intervalSeconds = seconds;
    if (seconds == 0)
        m_scheduleTimer->stop();
    else
        m_scheduleTimer->start(std::chrono::seconds(seconds));
}

void AppcastUpdater::checkForUpdatesInBackground()
{
    if (m_feedUrl.isEmpty())
        throw UpdaterSetupError("no update feed address has been set");
    checkNow(); // runs on by itself
}

// Items without a version cannot be ranked and are passed over. Among equal versions the first in
// the feed stays, as only a strictly newer one replaces it. The running version plays no part
// here.
std::optional<AppcastItem> AppcastUpdater::newestFor(const Appcast& appcast) const
{
    std::optional<AppcastItem> newest;
    for (const AppcastItem& item : appcast.items) {
        if (!item.version || (item.os && item.os->compare(m_platform, Qt::CaseInsensitive) != 0))
            continue;
        if (!newest || compareVersions(*item.version, *newest->version) > 0)
            newest = item;
    }
    return newest;
}

QCoro::Task<void> AppcastUpdater::checkNow()
{
    QPointer<AppcastUpdater> self(this);
    // A count rather than a flag, because a scheduled check and a requested one may overlap.
    ++m_checksRunning;

    QNetworkRequest request(m_feedUrl);
    request.setRawHeader("Accept", "application/rss+xml, application/xml, text/xml");
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    ReplyPtr reply(m_network->get(request));
    ReplyDeadline deadline(reply.get(), kFetchTimeout, m_clock);
    // Stopped as soon as it announces or brings more than a feed can be.
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
        [reply = reply.get(), tooLarge](qint64 receivedBytes, qint64 totalBytes) {
            // The total is -1 while the size is unknown, so the bytes received are tested too.
            if (!*tooLarge && (receivedBytes > kMaxFeedBytes || totalBytes > kMaxFeedBytes)) {
                *tooLarge = true;
                // The flag is set before this call because aborting emits the reply's finished
                // signal at once, and the outcome below depends on it.
                reply->abort();
            }
        });
    ReplyAnswer answer(reply);
    const bool answered = co_await answer;
    // After a wait the updater may be gone; leaving here keeps its members untouched.
    if (!answered || !self)
        co_return;
    deadline.stop();

    Fetched fetched;
    // Becomes 0 when no HTTP response came, for instance on a refused connection; such cases fall
    // through to the network error below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The order matters: an aborted reply also carries a network error, so the more telling
    // reasons are tested before the generic one.
    if (*tooLarge) {
        fetched.error
            = QStringLiteral("the update feed is larger than %1 bytes").arg(kMaxFeedBytes);
    } else if (deadline.timedOut()) {
        fetched.error = QStringLiteral("fetching the update feed timed out after %1 ms")
                            .arg(kFetchTimeout.count());
    } else if (status != 0 && (status < 200 || status > 299)) {
        fetched.error = QStringLiteral("the update feed answered HTTP %1").arg(status);
    } else if (reply->error() != QNetworkReply::NoError) {
        fetched.error = reply->errorString();
    } else {
        fetched.body = reply->readAll();
    }
    reply.reset();

    // A listener may delete us; every step below checks that we are still there.
    auto raise = [&self](UpdaterEvent event) {
        if (self)
            Q_EMIT self->eventRaised(event);
    };
    if (fetched.error) {
        raise({UpdaterEventKind::updateNotAvailable, fetched.error, std::nullopt, std::nullopt});
    } else {
        std::optional<Appcast> appcast;
        try {
            // A copy: the check may outlive this updater.
            FeedReader readFeed = m_readFeed;
            // The task is held in a local and the reader in another, so both last until the
            // reading is done.
            auto reading = readFeed(std::move(fetched.body));
            appcast = co_await std::move(reading);
        } catch (const AppcastFormatError& error) {
            raise({UpdaterEventKind::error,
                QStringLiteral("the update feed cannot be read: ")
                    + QString::fromUtf8(error.what()),
                std::nullopt, std::nullopt});
        }
        if (appcast) {
            raise({UpdaterEventKind::checkingForUpdate, std::nullopt, appcast, std::nullopt});
            // Raising the event above may have deleted the updater, so the member call needs its
            // own check.
            const std::optional<AppcastItem> newest = self ? newestFor(*appcast) : std::nullopt;
            // Strictly newer only: a feed whose newest release is 1.0 offers nothing to a running
            // 1.0, while 1.0.1 does.
            if (self && newest && compareVersions(*newest->version, m_currentVersion) > 0)
                raise({UpdaterEventKind::updateAvailable, std::nullopt, appcast, newest});
            else
                raise({UpdaterEventKind::updateNotAvailable, std::nullopt, appcast, std::nullopt});
        }
    }
    if (self) {
        --m_checksRunning;
        Q_EMIT checkFinished();
    }
}
