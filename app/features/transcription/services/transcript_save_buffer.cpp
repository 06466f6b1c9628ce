#include "features/transcription/services/transcript_save_buffer.h"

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
        .segment(QStringLiteral("transcript-batch"))
        .toString();
}

} // namespace

TranscriptSaveBuffer::TranscriptSaveBuffer(
    ApiClient& api, Clock& clock, UploadInterval::RandomSource random)
    : m_api(api)
    , m_interval(clock, std::move(random), [this] { launch(onInterval()); })
{ }

TranscriptSaveBuffer::~TranscriptSaveBuffer() = default;

OrderedJson TranscriptSaveBuffer::batchBody(const std::deque<TranscriptChunkPayload>& chunks)
{
    OrderedJson::Array list;
    list.reserve(chunks.size());
    for (const TranscriptChunkPayload& chunk : chunks)
        list.push_back(chunk.toJson());
    return OrderedJson::object({{QStringLiteral("chunks"), OrderedJson::array(std::move(list))}});
}

void TranscriptSaveBuffer::start(const QString& sessionId)
{
    if (m_sessionId == sessionId)
        return;
    m_sessionId = sessionId;
    m_enabled = false;
    m_interval.cancel();
    m_chunks.clear();
    m_nextClientIdx = 0;
    m_nextSequenceOrder = 0;
}

void TranscriptSaveBuffer::enable()
{
    if (m_enabled)
        return;
    m_enabled = true;
    launch(flushNow());
    schedule();
}

void TranscriptSaveBuffer::disable()
{
    if (!m_enabled)
        return;
    m_enabled = false;
    m_interval.cancel();
    // Saving was switched off: what it had not sent yet is not the person's to keep.
    m_chunks.clear();
}

int TranscriptSaveBuffer::recordChunk(const QString& text, double startTime, double endTime)
{
    if (!m_sessionId)
        return -1;
    if (m_chunks.size() >= std::size_t(kMaxChunks))
        m_chunks.pop_front();
    TranscriptChunkPayload chunk;
    chunk.clientIdx = m_nextClientIdx++;
    chunk.content = text;
    chunk.startTime = startTime;
    chunk.endTime = endTime;
    chunk.sequenceOrder = m_nextSequenceOrder++;
    m_chunks.push_back(std::move(chunk));
    return int(m_chunks.back().clientIdx);
}

void TranscriptSaveBuffer::recordDetections(const QList<TranscriptDetectionPayload>& detections)
{
    if (m_chunks.empty() || detections.isEmpty())
        return;
    m_chunks.back().detections.append(detections);
}

void TranscriptSaveBuffer::schedule()
{
    m_interval.schedule();
}

QCoro::Task<> TranscriptSaveBuffer::onInterval()
{
    const std::weak_ptr<int> alive = m_alive;
    co_await flushNow();
    if (!alive.expired() && qualifies())
        schedule();
}

QCoro::Task<> TranscriptSaveBuffer::flushNow()
{
    if (!m_enabled || !m_sessionId || m_chunks.empty() || m_inFlight)
        co_return;
    m_inFlight = true;
    std::deque<TranscriptChunkPayload> batch;
    batch.swap(m_chunks);
    const std::weak_ptr<int> alive = m_alive;
    QString failure;
    try {
        co_await m_api.postOrdered(batchPath(*m_sessionId), batchBody(batch), kUploadTimeout);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (alive.expired())
        co_return;
    if (!failure.isNull()) {
        qDebug().noquote() << QStringLiteral("%1flush failed (%2 chunks): %3")
                                  .arg(QLatin1String(LogArea::transcriptSave))
                                  .arg(batch.size())
                                  .arg(failure);
        // The oldest of the batch go back in front of what came meanwhile, as far as the cap
        // allows; the rest of the batch is dropped.
        const std::size_t room
            = std::size_t(kMaxChunks) - std::min(m_chunks.size(), std::size_t(kMaxChunks));
        const std::size_t keep = std::min(room, batch.size());
        m_chunks.insert(m_chunks.begin(), std::make_move_iterator(batch.begin()),
            std::make_move_iterator(batch.begin() + std::ptrdiff_t(keep)));
    }
    m_inFlight = false;
}

QCoro::Task<> TranscriptSaveBuffer::stop()
{
    m_interval.cancel();
    const std::weak_ptr<int> alive = m_alive;
    if (m_enabled)
        co_await flushNow();
    if (alive.expired())
        co_return;
    m_enabled = false;
    m_sessionId.reset();
    m_chunks.clear();
    m_nextClientIdx = 0;
    m_nextSequenceOrder = 0;
}

void TranscriptSaveBuffer::dispose()
{
    m_interval.cancel();
    if (m_enabled && m_sessionId && !m_chunks.empty() && !m_inFlight) {
        // The client may go with the container; the request is only sent while it lives.
        QPointer<ApiClient> api(&m_api);
        const QString path = batchPath(*m_sessionId);
        OrderedJson body = batchBody(m_chunks);
        launch([](QPointer<ApiClient> api, QString path, OrderedJson body) -> QCoro::Task<> {
            if (api)
                co_await api->postOrdered(path, body, kUploadTimeout);
        }(api, path, std::move(body)));
    }
    m_enabled = false;
    m_sessionId.reset();
    m_chunks.clear();
}

const ObjectProvider<TranscriptSaveBuffer> transcriptSaveBufferProvider {
    "transcriptSaveBufferProvider", [](Ref& ref) {
        auto buffer = std::make_unique<TranscriptSaveBuffer>(
            ref.read(apiClientProvider), ref.read(clockProvider));
        TranscriptSaveBuffer* raw = buffer.get();
        ref.onDispose([raw] { raw->dispose(); });
        return buffer;
    }};
