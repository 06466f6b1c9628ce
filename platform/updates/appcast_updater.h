#pragma once

#include "platform/time/clock.h"
#include "platform/updates/appcast.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorofwd.h>
#include <stdexcept>

class QNetworkAccessManager;

// What a check tells its listeners, in the order a check raises them: checkingForUpdate once
// the feed has been read, then updateAvailable or updateNotAvailable. A feed that cannot be
// fetched gives updateNotAvailable with the error; one that cannot be read gives error.
enum class UpdaterEventKind { error, checkingForUpdate, updateAvailable, updateNotAvailable };

struct UpdaterEvent {
    UpdaterEventKind kind = UpdaterEventKind::error;
    std::optional<QString> error;
    std::optional<Appcast> appcast;
    std::optional<AppcastItem> item;
};

class UpdaterSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads an appcast feed and says whether it offers a newer release than the running one. It
// reports and never acts: nothing is downloaded, installed or run.
class AppcastUpdater : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFetchTimeout {30000};
    // A real feed is a few kilobytes, and even years of releases with their notes stay well
    // under a megabyte; a larger answer is not a feed, and reading it on would cost the memory
    // of a program that has a service to run.
    static constexpr qint64 kMaxFeedBytes = 4 * 1024 * 1024;

    // Turns a fetched feed into its releases (throws AppcastFormatError).
    using FeedReader = std::function<QCoro::Task<Appcast>(QByteArray)>;

    // currentVersion is the running program's version; platform names the system whose
    // enclosures count ("linux"); items for another system are passed over. The clock paces
    // the scheduled checks and times the fetch out.
    AppcastUpdater(QString currentVersion, QString platform, Clock& clock = systemClock(),
        QObject* parent = nullptr);
    ~AppcastUpdater() override;

    // Throws UpdaterSetupError for an address that is not an absolute http(s) URL.
    void setFeedUrl(const QString& url);
    QUrl feedUrl() const { return m_feedUrl; }
    // How fetched feeds are read; by default in place, on the caller's thread. The program
    // hands in one that reads off its UI loop.
    void setFeedReader(FeedReader reader);
    // Seconds between checks of our own accord; 0 (the default) means none.
    void setScheduledCheckInterval(int seconds);
    int scheduledCheckInterval() const { return m_intervalSeconds; }

    // Starts a check and returns at once; its outcome arrives as events. Throws
    // UpdaterSetupError without a feed address.
    void checkForUpdatesInBackground();
    // One whole check: fetch, read, compare, each step raising its events. Never throws.
    QCoro::Task<void> checkNow();
    bool isChecking() const { return m_checksRunning > 0; }

Q_SIGNALS:
    void eventRaised(const UpdaterEvent& event);
    void checkFinished();

private:
    std::optional<AppcastItem> newestFor(const Appcast& appcast) const;

    QString m_currentVersion;
    QString m_platform;
    QUrl m_feedUrl;
    int m_intervalSeconds = 0;
    int m_checksRunning = 0;
    FeedReader m_readFeed;
    Clock& m_clock;
    QNetworkAccessManager* m_network;
    std::unique_ptr<ClockTimer> m_scheduleTimer;
};
