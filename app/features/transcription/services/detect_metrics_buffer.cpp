/*
 * Collects detection timing records in memory and posts them in batches to the current session.
 * Setting a session id opens the intake and arms the timer; each timer run flushes, then arms the
 * next. A flush takes the whole queue and puts back what fits if the post fails. Stopping waits
 * for one last flush, while disposing sends it without waiting.
 */
#include "features/transcription/services/detect_metrics_buffer.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/log/debug_log.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QPointer>

namespace {

QString batchPath(const QString& sessionId)
{
    return ApiPath(QStringLiteral("/api/v1/sessions"))
        .segment(sessionId)
        .segment(QStringLiteral("detect-metrics-batch"))
        .toString();
}

} // namespace

DetectMetricsBuffer::DetectMetricsBuffer(
    ApiClient& api, Clock& clock, UploadInterval::RandomSource random)
    : m_api(api)
    , m_interval(clock, std::move(random), [this] { launch(onInterval()); })
{ }

DetectMetricsBuffer::~DetectMetricsBuffer() = default;

OrderedJson DetectMetricsBuffer::entry(qint64 requestedAtMs, qint64 respondedAtMs,
    const QJsonArray& matches, const QString& textWindow, qint64 transcriptSeenAtMs)
{
    return OrderedJson::object({
        {QStringLiteral("text_window"), textWindow},
        {QStringLiteral("matches"), OrderedJson::fromJsonValue(matches)},
        {QStringLiteral("transcript_seen_at_ms"), transcriptSeenAtMs},
        {QStringLiteral("detect_requested_at_ms"), requestedAtMs},
        {QStringLiteral("detect_responded_at_ms"), respondedAtMs},
    });
}

OrderedJson DetectMetricsBuffer::batchBody(const std::deque<OrderedJson>& entries)
{
    return OrderedJson::object({{QStringLiteral("metrics"),
        OrderedJson::array(OrderedJson::Array(entries.begin(), entries.end()))}});
}

void DetectMetricsBuffer::start(const QString& sessionId)
{
    // Starting the same session again leaves the pending timer as it is.
    if (m_sessionId == sessionId)
        return;
    m_sessionId = sessionId;
    m_interval.schedule();
}

void DetectMetricsBuffer::record(qint64 requestedAtMs, qint64 respondedAtMs,
    const QJsonArray& matches, const QString& textWindow, qint64 transcriptSeenAtMs)
{
    if (!m_sessionId)
        return;
    // At 1000 records the oldest makes way, so a long run of failed uploads cannot grow the queue
    // without bound.
    if (m_entries.size() >= std::size_t(kMaxEntries))
        m_entries.pop_front();
    m_entries.push_back(
        entry(requestedAtMs, respondedAtMs, matches, textWindow, transcriptSeenAtMs));
}

QCoro::Task<> DetectMetricsBuffer::onInterval()
{
    const std::weak_ptr<int> alive = m_alive;
    co_await flushNow();
    // The buffer may be destroyed or stopped during the upload, so the timer is armed again only
    // after it, and only while a session is set.
    if (!alive.expired() && m_sessionId)
        m_interval.schedule();
}

QCoro::Task<> DetectMetricsBuffer::flushNow()
{
    if (!m_sessionId || m_entries.empty() || m_inFlight)
        co_return;
    m_inFlight = true;
    std::deque<OrderedJson> batch;
    // The swap leaves an empty queue for records that arrive during the post.
    batch.swap(m_entries);
    const std::weak_ptr<int> alive = m_alive;
    QString failure;
    try {
        co_await m_api.postOrdered(batchPath(*m_sessionId), batchBody(batch), kUploadTimeout);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    // The members may be gone after the wait, so the weak pointer is checked before any is
    // touched.
    if (alive.expired())
        co_return;
    if (!failure.isNull()) {
        qDebug().noquote() << QStringLiteral("%1flush failed (%2 entries): %3")
                                  .arg(QLatin1String(LogArea::detectMetrics))
                                  .arg(batch.size())
                                  .arg(failure);
        // Records that came in meanwhile keep their places: with 900 queued and a failed batch of
        // 400, room is 100, and the batch's first 100 go back in front.
        const std::size_t room
            = std::size_t(kMaxEntries) - std::min(m_entries.size(), std::size_t(kMaxEntries));
        const std::size_t keep = std::min(room, batch.size());
        m_entries.insert(m_entries.begin(), std::make_move_iterator(batch.begin()),
            std::make_move_iterator(batch.begin() + std::ptrdiff_t(keep)));
    }
    m_inFlight = false;
}

QCoro::Task<> DetectMetricsBuffer::stop()
{
    m_interval.cancel();
    const std::weak_ptr<int> alive = m_alive;
    // The session id must still be set here, as a flush without one sends nothing.
    co_await flushNow();
    if (alive.expired())
        co_return;
    m_sessionId.reset();
    // Drops what a failed last flush put back.
    m_entries.clear();
}

void DetectMetricsBuffer::dispose()
{
    m_interval.cancel();
    if (m_sessionId && !m_entries.empty() && !m_inFlight) {
        QPointer<ApiClient> api(&m_api);
        // Pointer, path and body are parameters, kept in the coroutine's own frame, because the
        // buffer and the lambda object may be gone before the post ends.
        launch([](QPointer<ApiClient> api, QString path, OrderedJson body) -> QCoro::Task<> {
            if (api)
                co_await api->postOrdered(path, body, kUploadTimeout);
        }(api, batchPath(*m_sessionId), batchBody(m_entries)));
    }
    m_sessionId.reset();
    m_entries.clear();
}

const ObjectProvider<DetectMetricsBuffer> detectMetricsBufferProvider {
    "detectMetricsBufferProvider", [](Ref& ref) {
        auto buffer = std::make_unique<DetectMetricsBuffer>(
            ref.read(apiClientProvider), ref.read(clockProvider));
        DetectMetricsBuffer* raw = buffer.get();
        ref.onDispose([raw] { raw->dispose(); });
        return buffer;
    }};
