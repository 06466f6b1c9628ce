#pragma once

#include "platform/state/provider.h"
#include "platform/time/clock.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// The one loader of pictures named by an address: background images from the library and the
// settings (http, https) and local files (video posters; a plain path or a file:// address).
// Painters ask for an image and draw nothing until it is there; when a load finishes,
// imageFinished tells them to paint again. Decoded images are kept in a cache bounded by size.
// A failed load is written to the log once per address and tried again only after a pause, so
// a missing picture does not turn into a stream of requests.
class NetworkImageLoader : public QObject {
    Q_OBJECT
public:
    enum class Status { absent, loading, ready, failed };

    static constexpr int kTimeoutMs = 30000;
    static constexpr qint64 kMaxDownloadBytes = 64 * 1024 * 1024;
    static constexpr qint64 kDefaultCacheBytes = 256 * 1024 * 1024;
    static constexpr qint64 kRetryAfterMs = 60000;
    static constexpr qint64 kDefaultDiskCacheBytes = 256 * 1024 * 1024;

    // The clock times downloads out and paces the retries of failed addresses.
    explicit NetworkImageLoader(Clock& clock = systemClock(), QObject* parent = nullptr);
    ~NetworkImageLoader() override;

    // The decoded image (premultiplied ARGB32), or a null image while it loads or after a failed
    // load. Asking starts the load. The image is kept under `cacheKey` when one is given (so an
    // address whose query changes, a signed one, is still the same picture), else under the
    // address; imageFinished names that key.
    QImage image(const QString& address, const QString& cacheKey = {});
    Status status(const QString& key) const;
    // Starts loading a picture that will be wanted soon; nothing when it is kept or on its way.
    void loadAhead(const QString& address, const QString& cacheKey = {});
    // Forgets the picture kept under the key (and the address's copy on disk, when given), so
    // the next ask loads it again.
    void evict(const QString& cacheKey, const QString& address = {});
    // Keeps downloaded files in this folder too, bounded in size, so pictures survive a restart.
    void setDiskCache(const QString& folder, qint64 maxBytes);

    void setCacheLimitBytes(qint64 bytes);
    // Drops everything kept, failures included.
    void clear();

signals:
    void imageFinished(const QString& address, bool ok);

private:
    struct Entry {
        Status status = Status::absent;
        QString address;
        QImage image;
        qint64 failedAtMs = 0;
        bool failureLogged = false;
        quint64 lastUse = 0;
    };

    void start(const QString& key, const QString& address);
    void startNetwork(const QString& key, const QString& address);
    void startFile(const QString& key, const QString& path);
    QCoro::Task<void> decodeOffLoop(QString key, QByteArray bytes, QString path);
    void finish(const QString& key, const QImage& image, const QString& error);
    void evictOverLimit();
    qint64 cachedBytes() const;

    QNetworkAccessManager* m_network;
    QHash<QString, Entry> m_entries;
    Clock& m_clock;
    qint64 m_cacheLimitBytes = kDefaultCacheBytes;
    quint64 m_useCounter = 0;
    // Loads already running when clear() ran finish into nothing.
    quint64 m_generation = 0;
};

extern const ObjectProvider<NetworkImageLoader> networkImageLoaderProvider;
