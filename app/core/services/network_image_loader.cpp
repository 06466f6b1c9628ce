/*
 * Loads pictures from the web or from local files, decodes them away from the event loop and keeps
 * the results in memory. image() answers from m_entries or calls start(), which picks
 * startNetwork() or startFile(); both lead through decodeOffLoop() to finish(), which stores the
 * outcome and emits imageFinished. Only the decoding runs off the loop; the entries are touched
 * before and after it. m_generation marks loads begun before a clear(), so their results are
 * dropped.
 */
#include "core/services/network_image_loader.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "platform/async/off_loop.h"
#include "platform/state/ref.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace {

constexpr auto kLogPrefix = "[images] ";

// A null image means failure, and then the error holds the reason.
struct Decoded {
    QImage image;
    QString error;
};

Decoded decode(QIODevice& device)
{
    QImageReader reader(&device);
    // Applies the orientation stored in the file, so a photo taken sideways comes out upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return {{}, reader.errorString()};
    // Drawing is fastest from this format; converting here keeps it off the UI thread.
    return {image.convertToFormat(QImage::Format_ARGB32_Premultiplied), {}};
}

// Owns its bytes, because QBuffer only points at the array and reads from it during decoding.
Decoded decodeBytes(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return decode(buffer);
}

Decoded decodeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    return decode(file);
}

} // namespace

NetworkImageLoader::NetworkImageLoader(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_clock(clock)
{ }

NetworkImageLoader::~NetworkImageLoader() = default;

QImage NetworkImageLoader::image(const QString& address, const QString& cacheKey)
{
    if (address.isEmpty())
        return {};
    const QString& key = cacheKey.isEmpty() ? address : cacheKey;
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        start(key, address);
        return {};
    }
    switch (it->status) {
    case Status::ready:
        // Each request for a ready image renews its place in the eviction order, so pictures still
        // being painted are the last to go.
        it->lastUse = ++m_useCounter;
        return it->image;
    case Status::failed:
        // A failure at 10000 ms makes requests up to 69999 ms return a null image without a new
        // load; the first one from 70000 ms on starts again.
        if (m_clock.steadyMs() - it->failedAtMs >= kRetryAfterMs)
            start(key, address);
        return {};
    // The load is already on its way, so asking again starts no second one.
    case Status::loading:
    case Status::absent:
        break;
    }
    return {};
}

NetworkImageLoader::Status NetworkImageLoader::status(const QString& key) const
{
    const auto it = m_entries.constFind(key);
    return it == m_entries.constEnd() ? Status::absent : it->status;
}

void NetworkImageLoader::loadAhead(const QString& address, const QString& cacheKey)
{
    // The returned image is not needed; the call is made for its side effect of starting the load.
    image(address, cacheKey);
}

void NetworkImageLoader::evict(const QString& cacheKey, const QString& address)
{
    m_entries.remove(cacheKey);
    if (!address.isEmpty()) {
        if (QAbstractNetworkCache* cache = m_network->cache())
            cache->remove(QUrl(address));
    }
}

void NetworkImageLoader::setDiskCache(const QString& folder, qint64 maxBytes)
{
    // The network manager takes ownership in setCache(), and a cache set earlier is deleted there.
    auto* cache = new QNetworkDiskCache(m_network);
    cache->setCacheDirectory(folder);
    cache->setMaximumCacheSize(maxBytes);
    m_network->setCache(cache);
}

void NetworkImageLoader::setCacheLimitBytes(qint64 bytes)
{
    // A negative limit counts as zero. Even then the most recently used image is kept.
    m_cacheLimitBytes = std::max<qint64>(bytes, 0);
    evictOverLimit();
}

void NetworkImageLoader::clear()
{
    m_entries.clear();
    // Emptying the table is not enough: if the same key is requested again, an older load would
    // find the new entry and fill it with its own result.
    ++m_generation;
}

void NetworkImageLoader::start(const QString& key, const QString& address)
{
    // A retry reuses the existing entry, so failureLogged survives and a repeated failure is not
    // logged again.
    Entry& entry = m_entries[key];
    entry.status = Status::loading;
    entry.address = address;
    entry.image = QImage();
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") {
        startNetwork(key, address);
    } else if (scheme == u"file") {
        startFile(key, url.toLocalFile());
    } else if (scheme.isEmpty() || address.startsWith(QLatin1Char('/'))
        || address.startsWith(QLatin1Char(':'))) {
        startFile(key, address);
    } else {
        // Only pictures from the web and from this machine are drawn.
        QTimer::singleShot(0, this, [this, key, generation = m_generation] {
            // Runs on a later turn of the event loop, so image() has returned before imageFinished
            // is emitted.
            if (generation == m_generation)
                finish(key, {}, QStringLiteral("unsupported address"));
        });
    }
}

void NetworkImageLoader::startNetwork(const QString& key, const QString& address)
{
    QNetworkRequest request {QUrl(address)};
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kTimeoutMs);
    // Pictures at an address do not change; a copy on disk saves the download.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    QNetworkReply* reply = m_network->get(request);
    // The transfer time-out only notices silence; a trickling server meets this deadline.
    m_clock.singleShot(std::chrono::milliseconds(kTimeoutMs), reply, [reply] { reply->abort(); });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 when the server does not announce a size, so the bytes received are
        // checked as well. Aborting makes the reply finish with an error, which is then recorded
        // as a failed load.
        if (received > kMaxDownloadBytes || total > kMaxDownloadBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, key, generation = m_generation] {
        // Scheduled before the early returns so that every path frees the reply. It stays readable
        // here because deletion waits for the event loop.
        reply->deleteLater();
        if (generation != m_generation)
            return;
        if (reply->error() != QNetworkReply::NoError) {
            finish(key, {}, reply->errorString());
            return;
        }
        // The empty path tells decodeOffLoop() to decode the bytes; startFile() does the reverse.
        launch(decodeOffLoop(key, reply->readAll(), {}), QStringLiteral("images"));
    });
}

void NetworkImageLoader::startFile(const QString& key, const QString& path)
{
    launch(decodeOffLoop(key, {}, path), QStringLiteral("images"));
}

QCoro::Task<void> NetworkImageLoader::decodeOffLoop(QString key, QByteArray bytes, QString path)
{
    // The loader may be destroyed while the decoding is awaited, so after the wait members are
    // reached only through this pointer. The generation is likewise noted beforehand, to be
    // compared afterwards.
    QPointer<NetworkImageLoader> self(this);
    const quint64 generation = m_generation;
    auto decoding = offLoop([bytes = std::move(bytes), path = std::move(path)]() mutable {
        return path.isEmpty() ? decodeBytes(std::move(bytes)) : decodeFile(path);
    });
    const Decoded decoded = co_await std::move(decoding);
    if (!self || generation != self->m_generation)
        co_return;
    self->finish(key, decoded.image, decoded.error);
}

void NetworkImageLoader::finish(const QString& key, const QImage& image, const QString& error)
{
    // An entry evicted while it loaded is not brought back by its late answer.
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return;
    Entry& entry = *found;
    const QString address = entry.address;
    if (image.isNull()) {
        entry.status = Status::failed;
        entry.image = QImage();
        // The retry pause in image() is counted from here, on the steady clock, so changes to the
        // wall time do not affect it.
        entry.failedAtMs = m_clock.steadyMs();
        if (!entry.failureLogged) {
            entry.failureLogged = true;
            qWarning().noquote() << QLatin1String(kLogPrefix)
                    + QStringLiteral("could not load %1: %2").arg(address, error);
        }
        // Comes last because a connected slot may call back into the loader and change m_entries,
        // which could invalidate the entry reference.
        emit imageFinished(key, false);
        return;
    }
    entry.status = Status::ready;
    entry.image = image;
    // Gives the new image the highest use number, which protects it from the eviction that
    // follows.
    entry.lastUse = ++m_useCounter;
    evictOverLimit();
    emit imageFinished(key, true);
}

qint64 NetworkImageLoader::cachedBytes() const
{
    qint64 total = 0;
    for (const Entry& entry : m_entries)
        total += entry.image.sizeInBytes();
    return total;
}

void NetworkImageLoader::evictOverLimit()
{
    // The most recently used image stays even when it alone is over the limit: it is on screen.
    while (cachedBytes() > m_cacheLimitBytes) {
        // Each round drops the ready image with the lowest use number, then measures again. With a
        // limit of 256 MiB and three images of 100 MiB used in the order 1, 2, 3, number 1 goes
        // and 200 MiB remain.
        auto oldest = m_entries.end();
        quint64 newestUse = 0;
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            newestUse = std::max(newestUse, it->lastUse);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            // Loading and failed entries hold no image, so removing them would free nothing and
            // would lose a running load or the retry pause.
            if (it->status != Status::ready || it->lastUse == newestUse)
                continue;
            if (oldest == m_entries.end() || it->lastUse < oldest->lastUse)
                oldest = it;
        }
        // Nothing more can be dropped; without this return the loop would never end.
        if (oldest == m_entries.end())
            return;
        m_entries.erase(oldest);
    }
}

const ObjectProvider<NetworkImageLoader> networkImageLoaderProvider {
    "networkImageLoaderProvider", [](Ref& ref) {
        auto loader = std::make_unique<NetworkImageLoader>(ref.read(clockProvider));
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        // Without a cache location the loader works with its memory cache alone.
        if (!folder.isEmpty())
            loader->setDiskCache(
                folder + QStringLiteral("/images"), NetworkImageLoader::kDefaultDiskCacheBytes);
        return loader;
    }};
