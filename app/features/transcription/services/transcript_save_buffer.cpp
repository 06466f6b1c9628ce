#include "features/transcription/services/transcript_save_buffer.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/log/debug_log.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QPointer>
#include <charconv>
#include <cmath>
#include <string_view>

namespace {

QString transcriptBatchPath(const QString& sessionId)
{
    return ApiPath(QStringLiteral("/api/v1/sessions"))
        .segment(sessionId)
        .segment(QStringLiteral("transcript-batch"))
        .toString();
}

void appendText(QByteArray& out, const QString& text)
{
    // Every character that needs escaping is ASCII, so the UTF-8 bytes are scanned instead.
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    qsizetype run = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(utf8.constData() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(escaped, 6);
        }
        }
    }
    out.append(utf8.constData() + run, utf8.size() - run);
    out += '"';
}

void appendInteger(QByteArray& out, qint64 value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

// The shortest text that reads back as the same double, with ".0" on whole numbers so it
// stays a real; what is not finite is null, as in every JSON writer.
void appendReal(QByteArray& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, result.ptr - buffer);
    out.append(buffer, text.size());
    if (text.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

} // namespace

QByteArray TranscriptSaveBuffer::batchJson(const std::deque<TranscriptChunkPayload>& chunks)
{
    QByteArray out;
    qsizetype estimate = 16;
    for (const TranscriptChunkPayload& chunk : chunks)
        estimate += 140 + chunk.content.size() * 3 + chunk.detections.size() * 110;
    out.reserve(estimate);
    out += "{\"chunks\":[";
    bool firstChunk = true;
    for (const TranscriptChunkPayload& chunk : chunks) {
        if (!firstChunk)
            out += ',';
        firstChunk = false;
        out += "{\"client_idx\":";
        appendInteger(out, chunk.clientIdx);
        out += ",\"content\":";
        appendText(out, chunk.content);
        out += ",\"start_time\":";
        appendReal(out, chunk.startTime);
        out += ",\"end_time\":";
        appendReal(out, chunk.endTime);
        out += ",\"sequence_order\":";
        appendInteger(out, chunk.sequenceOrder);
        out += ",\"detections\":[";
        bool firstDetection = true;
        for (const TranscriptDetectionPayload& detection : chunk.detections) {
            if (!firstDetection)
                out += ',';
            firstDetection = false;
            out += "{\"book\":";
            appendText(out, detection.book);
            out += ",\"chapter\":";
            appendInteger(out, detection.chapter);
            out += ",\"verse_start\":";
            appendInteger(out, detection.verseStart);
            if (detection.verseEnd) {
                out += ",\"verse_end\":";
                appendInteger(out, *detection.verseEnd);
            }
            out += ",\"confidence\":";
            appendReal(out, detection.confidence);
            out += detection.verified ? ",\"verified\":true}" : ",\"verified\":false}";
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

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
        co_await m_api.postJson(
            transcriptBatchPath(*m_sessionId), batchJson(batch), kUploadTimeout);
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
        const QString path = transcriptBatchPath(*m_sessionId);
        QByteArray body = batchJson(m_chunks);
        launch([](QPointer<ApiClient> api, QString path, QByteArray body) -> QCoro::Task<> {
            if (api)
                co_await api->postJson(path, body, kUploadTimeout);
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
