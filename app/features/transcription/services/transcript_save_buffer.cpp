/*
 * Keeps the lines of a transcript until the service has taken them, and carries them over a failed
 * upload, a change of session or a restart. Recorded lines queue in m_chunks; when their session
 * ends unsent they move to m_ended, and persist() mirrors both in the recovery file. Uploads go
 * through flushNow(), which runs one at a time and repeats until nothing is left for the current
 * user or one fails, when the retry timer takes over. Client numbers tie an upload's result to the
 * lines it carried. Code that resumes after a wait checks m_alive before touching the object.
 */
#include "features/transcription/services/transcript_save_buffer.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/log/debug_log.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/api_exception.h"
#include "features/auth/providers/auth_providers.h"
#include "platform/files/private_files.h"
#include "platform/files/private_json_file.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QJsonArray>
#include <QPointer>
#include <QScopeGuard>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <qcorosignal.h>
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
    // Start of the stretch not yet copied. Clean bytes are appended in one go when an escape or
    // the end is reached: a"b gives a, then the escaped quote, then b. Bytes of multi-byte
    // characters are 0x80 or above and pass through unchanged.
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
    // The longest qint64, with its sign, takes 20 characters, so the conversion cannot run out of
    // room and its error code needs no check.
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
    // 3.0 comes out of to_chars as "3" and gets ".0"; 0.25 and 1e+23 already read as reals and
    // stay as they are.
    if (text.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

// Past this the recovery file is not one the program wrote (5000 long lines of many sessions).
constexpr qint64 kMaxRecoveryFileBytes = 256LL * 1024 * 1024;

// The recovery file's form of a line, read back by chunkFromJson(); the key names must stay in
// step between the two. An absent verse_end is left out rather than written as null.
QJsonObject chunkJson(const TranscriptChunkPayload& chunk)
{
    QJsonArray detections;
    for (const TranscriptDetectionPayload& detection : chunk.detections) {
        QJsonObject entry {{QStringLiteral("book"), detection.book},
            {QStringLiteral("chapter"), detection.chapter},
            {QStringLiteral("verse_start"), detection.verseStart},
            {QStringLiteral("confidence"), detection.confidence},
            {QStringLiteral("verified"), detection.verified}};
        if (detection.verseEnd)
            entry.insert(QStringLiteral("verse_end"), *detection.verseEnd);
        detections.append(entry);
    }
    return {{QStringLiteral("client_idx"), chunk.clientIdx},
        {QStringLiteral("content"), chunk.content}, {QStringLiteral("start_time"), chunk.startTime},
        {QStringLiteral("end_time"), chunk.endTime},
        {QStringLiteral("sequence_order"), chunk.sequenceOrder},
        {QStringLiteral("detections"), detections}};
}

bool isWholeNumber(const QJsonValue& value)
{
    // JSON numbers arrive as doubles. Below 9e15, which is under 2^53, each whole number is held
    // exactly, so the later cast to qint64 loses nothing. Negative values, 1.5 and text are turned
    // down.
    return value.isDouble() && value.toDouble() >= 0 && value.toDouble() < 9e15
        && value.toDouble() == std::floor(value.toDouble());
}

std::optional<TranscriptChunkPayload> chunkFromJson(const QJsonValue& value)
{
    const QJsonObject json = value.toObject();
    const QJsonValue index = json.value(u"client_idx");
    const QJsonValue order = json.value(u"sequence_order");
    const QJsonValue content = json.value(u"content");
    // Without its two numbers and its text a line cannot be ordered or sent, so it is given up.
    // Missing times merely read as 0, and a detection that does not parse is left out while its
    // line stays.
    if (!isWholeNumber(index) || !isWholeNumber(order) || !content.isString())
        return std::nullopt;
    TranscriptChunkPayload chunk;
    chunk.clientIdx = qint64(index.toDouble());
    chunk.sequenceOrder = qint64(order.toDouble());
    chunk.content = content.toString();
    const double start = json.value(u"start_time").toDouble();
    const double end = json.value(u"end_time").toDouble();
    chunk.startTime = std::isfinite(start) ? start : 0;
    chunk.endTime = std::isfinite(end) ? end : chunk.startTime;
    for (const QJsonValue& entry : json.value(u"detections").toArray()) {
        if (auto detection = TranscriptDetectionPayload::fromDetection(entry.toObject()))
            chunk.detections.append(std::move(*detection));
    }
    return chunk;
}

// A refusal the service would give again whatever the moment: the lines are not its to keep
// (a session it does not know, a body it will not read). Anything else is tried again.
bool refusedForGood(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& refusal) {
        // A 404 or 422 is final. 401, 408 and 429 can pass with a new sign-in, more time or fewer
        // requests, and a 500 or a failure that is no ApiException is also worth another try.
        return refusal.statusCode >= 400 && refusal.statusCode < 500 && refusal.statusCode != 401
            && refusal.statusCode != 408 && refusal.statusCode != 429;
    } catch (...) {
        return false;
    }
}

} // namespace

QByteArray TranscriptSaveBuffer::batchJson(const std::deque<TranscriptChunkPayload>& chunks)
{
    QByteArray out;
    // Room for the whole body up front: a UTF-16 unit needs at most 3 bytes in UTF-8, so a line of
    // 40 units with one detection counts 16 + 140 + 120 + 110 = 386 bytes. It is only an estimate;
    // text with many escapes makes the array grow.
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

// Two timers drive the uploads: the interval runs onInterval(), which sets itself again, and the
// single-shot retry timer runs flushNow() after a failure.
TranscriptSaveBuffer::TranscriptSaveBuffer(
    ApiClient& api, Clock& clock, UploadInterval::RandomSource random, Recovery recovery)
    : m_api(api)
    , m_clock(clock)
    , m_interval(clock, std::move(random), [this] { launch(onInterval()); })
    , m_recovery(std::move(recovery))
    , m_retryTimer(clock.createTimer(TimerMode::singleShot, [this] { launch(flushNow()); }))
{ }

TranscriptSaveBuffer::~TranscriptSaveBuffer()
{
    // Whoever still waits for an upload on its way hears that nothing more comes.
    m_disposed = true;
    // m_disposed is set before the signal, so a flushNow() that resumes while the object still
    // stands gives up instead of starting another upload.
    emit uploadSettled();
}

OrderedJson TranscriptSaveBuffer::batchBody(const std::deque<TranscriptChunkPayload>& chunks)
{
    OrderedJson::Array list;
    list.reserve(chunks.size());
    for (const TranscriptChunkPayload& chunk : chunks)
        list.push_back(chunk.toJson());
    return OrderedJson::object({{QStringLiteral("chunks"), OrderedJson::array(std::move(list))}});
}

QString TranscriptSaveBuffer::currentUser() const
{
    // Asked anew at each call, so a change of user is noticed at the next upload. Without a
    // callback the key is empty and matches sessions that were kept under an empty key.
    return m_recovery.userKey ? m_recovery.userKey() : QString();
}

void TranscriptSaveBuffer::start(const QString& sessionId)
{
    // Starting the running session again must not reset its numbering or drop its lines.
    if (m_sessionId == sessionId)
        return;
    // A session that ends without a stop leaves what it had not sent to wait like any other.
    if (m_enabled && m_sessionId && !m_chunks.empty()) {
        // The exchange moves the lines out and leaves m_chunks empty for the next session. They
        // are stored under the user noted at the session's start, not the one signed in now.
        m_ended.push_back({*m_sessionId, m_sessionUser, std::exchange(m_chunks, {})});
        scheduleRetry();
    }
    m_sessionId = sessionId;
    m_sessionUser = currentUser();
    // A new session begins with saving off. Its lines gather in memory only, numbered from 0,
    // until enable() writes them to the recovery file and sends them.
    m_enabled = false;
    m_interval.cancel();
    m_chunks.clear();
    m_nextClientIdx = 0;
    m_nextSequenceOrder = 0;
    persist();
}

void TranscriptSaveBuffer::enable()
{
    if (m_enabled)
        return;
    m_enabled = true;
    // The lines gathered while saving was off go to disk before the upload starts, so they outlast
    // a program that ends during it.
    persist();
    launch(flushNow());
    schedule();
}

void TranscriptSaveBuffer::disable()
{
    if (!m_enabled)
        return;
    m_enabled = false;
    // Only the running session is affected: sessions already in m_ended still wait for their
    // upload, and the retry timer keeps running for them.
    m_interval.cancel();
    // Saving was switched off: what it had not sent yet is not the person's to keep.
    m_chunks.clear();
    persist();
}

int TranscriptSaveBuffer::recordChunk(const QString& text, double startTime, double endTime)
{
    if (!m_sessionId)
        return -1;
    // At the limit the oldest line makes way for the new one. The numbering runs on, so the queue
    // may begin at 1 or later but its numbers always rise.
    if (m_chunks.size() >= std::size_t(kMaxChunks))
        m_chunks.pop_front();
    TranscriptChunkPayload chunk;
    chunk.clientIdx = m_nextClientIdx++;
    chunk.content = text;
    chunk.startTime = startTime;
    chunk.endTime = endTime;
    chunk.sequenceOrder = m_nextSequenceOrder++;
    m_chunks.push_back(std::move(chunk));
    // With saving off nothing may reach the disk, so the line stays in memory.
    if (m_enabled)
        persist();
    return int(m_chunks.back().clientIdx);
}

void TranscriptSaveBuffer::recordDetections(const QList<TranscriptDetectionPayload>& detections)
{
    // Detections belong to the line recorded last; with no line waiting there is nothing to attach
    // them to.
    if (m_chunks.empty() || detections.isEmpty())
        return;
    m_chunks.back().detections.append(detections);
    if (m_enabled)
        persist();
}

bool TranscriptSaveBuffer::hasUnsent(const QString& sessionId) const
{
    if (m_enabled && m_sessionId == sessionId && !m_chunks.empty())
        return true;
    // An id in m_ended is proof enough: sessions are added there only with lines in them, and
    // storedUpTo() removes one when its last line goes.
    return std::any_of(m_ended.begin(), m_ended.end(),
        [&](const EndedSession& ended) { return ended.sessionId == sessionId; });
}

qsizetype TranscriptSaveBuffer::unsentCount() const
{
    // Lines gathered with saving off do not count. With 3 lines in the running session and ended
    // sessions of 10 and 5, the result is 18 with saving on and 15 with it off.
    qsizetype count = m_enabled ? qsizetype(m_chunks.size()) : 0;
    for (const EndedSession& ended : m_ended)
        count += qsizetype(ended.chunks.size());
    return count;
}

bool TranscriptSaveBuffer::isRetryPending() const
{
    return m_retryTimer->isActive();
}

void TranscriptSaveBuffer::schedule()
{
    m_interval.schedule();
}

void TranscriptSaveBuffer::scheduleRetry()
{
    // A retry already set keeps its time, so several failures in a row neither push it back nor
    // lengthen the delay twice.
    if (m_disposed || m_retryTimer->isActive())
        return;
    m_retryTimer->start(m_retryDelay);
    // The doubled delay is for the next failure, capped at kMaxRetryDelay; a batch that is settled
    // sets it back to kFirstRetryDelay.
    m_retryDelay = std::min(m_retryDelay * 2, kMaxRetryDelay);
}

QCoro::Task<> TranscriptSaveBuffer::onInterval()
{
    const std::weak_ptr<int> alive = m_alive;
    co_await flushNow();
    // The object may have gone during the upload, so the check comes before qualifies() reads
    // anything of it. Scheduling only now keeps interval runs from overlapping.
    if (!alive.expired() && qualifies())
        schedule();
}

QCoro::Task<TranscriptSaveBuffer::Upload> TranscriptSaveBuffer::uploadOldest()
{
    // Ended sessions first, oldest first, then the running one; a session of another user
    // waits for that user.
    const QString user = currentUser();
    QString sessionId;
    const std::deque<TranscriptChunkPayload>* source = nullptr;
    for (const EndedSession& ended : m_ended) {
        if (ended.userKey == user && !ended.chunks.empty()) {
            sessionId = ended.sessionId;
            source = &ended.chunks;
            break;
        }
    }
    if (!source && m_enabled && m_sessionId && !m_chunks.empty()) {
        sessionId = *m_sessionId;
        source = &m_chunks;
    }
    if (!source)
        co_return Upload::nothing;

    // The lines stay where they are until the service has them: a program that ends meanwhile
    // keeps them in its recovery file.
    const QByteArray body = batchJson(*source);
    // The source points into a list that may lose or gain lines, or move, while the request is on
    // its way. Body, last number and count are therefore taken before the wait, and the pointer is
    // not used after it.
    const qint64 lastClientIdx = source->back().clientIdx;
    const std::size_t count = source->size();
    // Set before the first wait, so a second flushNow() finds it and waits for the signal instead
    // of sending the same lines again.
    m_inFlight = true;
    const std::weak_ptr<int> alive = m_alive;
    std::exception_ptr failure;
    try {
        co_await m_api.postJson(transcriptBatchPath(sessionId), body, kUploadTimeout);
    } catch (...) {
        // Kept for later, so that success and failure both pass the check for a destroyed object
        // before any member is touched.
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return Upload::failed;
    m_inFlight = false;
    // The signal goes out when this function returns, after m_lastUploadFailed is set and the
    // stored lines are gone, so those it wakes see the finished result.
    const auto settled = qScopeGuard([this] { emit uploadSettled(); });
    m_lastUploadFailed = failure && !refusedForGood(failure);
    if (m_lastUploadFailed) {
        qDebug().noquote() << QStringLiteral("%1flush failed (%2 chunks): %3")
                                  .arg(QLatin1String(LogArea::transcriptSave))
                                  .arg(count)
                                  .arg(describeException(failure));
        scheduleRetry();
        co_return Upload::failed;
    }
    // A failure that gets this far is a final refusal. Its lines are dropped like stored ones;
    // kept, the same batch would be picked first again and hold up everything behind it.
    if (failure)
        qDebug().noquote() << QStringLiteral("%1the service refused %2 chunks of session %3: %4")
                                  .arg(QLatin1String(LogArea::transcriptSave))
                                  .arg(count)
                                  .arg(sessionId, describeException(failure));
    m_retryDelay = kFirstRetryDelay;
    storedUpTo(sessionId, lastClientIdx);
    co_return Upload::stored;
}

void TranscriptSaveBuffer::storedUpTo(const QString& sessionId, qint64 lastClientIdx)
{
    // Lines go by number, not by count, because the full queue may have dropped some from its
    // front during the upload. If 0 to 4 were sent and 5 was recorded meanwhile, a last number of
    // 4 leaves just 5.
    const auto dropStored = [lastClientIdx](std::deque<TranscriptChunkPayload>& chunks) {
        while (!chunks.empty() && chunks.front().clientIdx <= lastClientIdx)
            chunks.pop_front();
    };
    // The session may have ended while its lines were on their way.
    if (m_sessionId == sessionId)
        dropStored(m_chunks);
    // The ids are gathered first and announced after the loop and persist(), so a handler that
    // calls back in finds the lists and the file settled.
    QStringList saved;
    for (auto it = m_ended.begin(); it != m_ended.end();) {
        if (it->sessionId == sessionId)
            dropStored(it->chunks);
        if (it->chunks.empty()) {
            saved.append(it->sessionId);
            it = m_ended.erase(it);
        } else {
            ++it;
        }
    }
    persist();
    const std::weak_ptr<int> alive = m_alive;
    for (const QString& id : saved) {
        // A handler of sessionSaved may destroy this buffer, so it is checked before each signal.
        if (alive.expired())
            return;
        emit sessionSaved(id);
    }
}

QCoro::Task<bool> TranscriptSaveBuffer::flushNow()
{
    // True means nothing was left to send for the current user; sessions of another user may still
    // wait. A failed upload, disposal or destruction gives false.
    const std::weak_ptr<int> alive = m_alive;
    for (;;) {
        if (m_disposed)
            co_return false;
        if (m_inFlight) {
            // The upload on its way decides: when it failed, the next try is the retry's.
            co_await qCoro(this, &TranscriptSaveBuffer::uploadSettled);
            if (alive.expired() || m_lastUploadFailed)
                co_return false;
            // Lines may have been recorded since that upload's body was built, so the queue is
            // looked at again.
            continue;
        }
        const Upload upload = co_await uploadOldest();
        if (alive.expired())
            co_return false;
        if (upload == Upload::nothing)
            co_return true;
        if (upload == Upload::failed)
            co_return false;
    }
}

QCoro::Task<bool> TranscriptSaveBuffer::stop()
{
    m_interval.cancel();
    const std::weak_ptr<int> alive = m_alive;
    // An upload already on its way is not waited for; the lines it carries are moved to m_ended
    // below, where storedUpTo() still finds them by session id.
    if (m_enabled && !m_inFlight)
        co_await flushNow();
    if (alive.expired())
        co_return false;
    // What the service has not taken (an upload failed, or one is still on its way) waits.
    if (m_enabled && m_sessionId && !m_chunks.empty()) {
        m_ended.push_back({*m_sessionId, m_sessionUser, std::exchange(m_chunks, {})});
        // With an upload under way its own outcome decides: a failure sets the retry, and after a
        // success the flushNow() that started it goes on with the rest.
        if (!m_inFlight)
            scheduleRetry();
    }
    const std::optional<QString> ended = std::exchange(m_sessionId, std::nullopt);
    m_enabled = false;
    m_chunks.clear();
    m_nextClientIdx = 0;
    m_nextSequenceOrder = 0;
    persist();
    // With m_sessionId cleared, hasUnsent() looks only at the ended sessions. The result is true
    // when no session was running or none of its lines wait.
    co_return !ended || !hasUnsent(*ended);
}

void TranscriptSaveBuffer::resume()
{
    if (m_disposed)
        return;
    if (!m_resumed) {
        // The file is read once in the buffer's life. From here on persist() writes only what is
        // in memory, which by then includes the file's usable lines.
        m_resumed = true;
        readRecoveryFile();
    }
    // A sign-in may have brought back the user whose lines waited.
    if (!m_ended.empty())
        launch(flushNow());
}

void TranscriptSaveBuffer::readRecoveryFile()
{
    // An empty path turns recovery off, here and in persist().
    if (m_recovery.path.isEmpty())
        return;
    const QJsonObject root = readPrivateJsonFile(m_recovery.path, kMaxRecoveryFileBytes);
    for (const QJsonValue& value : root.value(u"sessions").toArray()) {
        const QJsonObject session = value.toObject();
        const QString id = session.value(u"id").toString();
        // What is in memory wins over the file. Since hasUnsent() also sees the sessions added by
        // this loop, a second entry with the same id is skipped too.
        if (id.isEmpty() || m_sessionId == id || hasUnsent(id))
            continue;
        EndedSession ended {id, session.value(u"user").toString(), {}};
        for (const QJsonValue& entry : session.value(u"chunks").toArray()) {
            // Only rising numbers are accepted: 3, 4, 4, 2, 7 keeps 3, 4 and 7. uploadOldest()
            // takes the last line's number as the highest, and storedUpTo() drops from the front
            // on the same assumption.
            if (auto chunk = chunkFromJson(entry);
                chunk && (ended.chunks.empty() || chunk->clientIdx > ended.chunks.back().clientIdx))
                ended.chunks.push_back(std::move(*chunk));
        }
        if (!ended.chunks.empty())
            m_ended.push_back(std::move(ended));
    }
    if (!m_ended.empty())
        qDebug().noquote() << QStringLiteral("%1%2 lines from an earlier run wait for the service")
                                  .arg(QLatin1String(LogArea::transcriptSave))
                                  .arg(unsentCount());
}

void TranscriptSaveBuffer::persist()
{
    // After dispose() the lists are empty, and writing them would remove the very file the next
    // start needs.
    if (m_recovery.path.isEmpty() || m_disposed)
        return;
    // A file read at the next start holds what waits now; until resume() read it, what it held
    // from the run before is kept beside this run's.
    QJsonArray sessions;
    if (!m_resumed) {
        for (const QJsonValue& value : readPrivateJsonFile(m_recovery.path, kMaxRecoveryFileBytes)
                                           .value(u"sessions")
                                           .toArray()) {
            const QString id = value.toObject().value(u"id").toString();
            // The running session and those with unsent lines in memory are left out here, as
            // their current lines are added below; an id must not appear twice.
            if (id != m_sessionId && !hasUnsent(id))
                sessions.append(value);
        }
    }
    const auto add = [&sessions](const QString& id, const QString& user,
                         const std::deque<TranscriptChunkPayload>& chunks) {
        QJsonArray list;
        for (const TranscriptChunkPayload& chunk : chunks)
            list.append(chunkJson(chunk));
        sessions.append(QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("user"), user},
            {QStringLiteral("chunks"), list}});
    };
    for (const EndedSession& ended : m_ended)
        add(ended.sessionId, ended.userKey, ended.chunks);
    // The running session is written only while saving is on, so the persist() in disable() takes
    // its lines off the disk.
    if (m_enabled && m_sessionId && !m_chunks.empty())
        add(*m_sessionId, m_sessionUser, m_chunks);
    // With nothing waiting the file is removed, so no transcript text stays behind once it is
    // uploaded.
    if (sessions.isEmpty()) {
        removePrivateJsonFile(m_recovery.path);
        return;
    }
    writePrivateJsonFile(m_recovery.path, QJsonObject {{QStringLiteral("sessions"), sessions}},
        QLatin1String(LogArea::transcriptSave));
}

void TranscriptSaveBuffer::dispose()
{
    m_interval.cancel();
    m_retryTimer->stop();
    // One last try for the running session, without waiting for the answer. With an upload under
    // way it is skipped, and ended sessions are left to the recovery file.
    if (m_enabled && m_sessionId && !m_chunks.empty() && !m_inFlight) {
        // The client may go with the container; the request is only sent while it lives. The
        // lines stay in the recovery file: the next start sends them again, and the service
        // keeps each once.
        QPointer<ApiClient> api(&m_api);
        const QString path = transcriptBatchPath(*m_sessionId);
        QByteArray body = batchJson(m_chunks);
        // The coroutine gets its data as parameters, which are copied into its frame. Captures
        // would die with the temporary lambda at the end of this statement, while the request may
        // still be running. It uses nothing of this buffer either.
        launch([](QPointer<ApiClient> api, QString path, QByteArray body) -> QCoro::Task<> {
            if (api)
                co_await api->postJson(path, body, kUploadTimeout);
        }(api, path, std::move(body)));
    }
    // Set before the lists are emptied and the signal goes out: from now on persist() leaves the
    // file alone, and a woken flushNow() returns false.
    m_disposed = true;
    m_enabled = false;
    m_sessionId.reset();
    m_chunks.clear();
    m_ended.clear();
    // Whoever waits for an upload on its way hears that nothing more comes.
    emit uploadSettled();
}

const ValueProvider<QString> transcriptRecoveryPathProvider {"transcriptRecoveryPathProvider",
    [](Ref&) { return programDataFile(QStringLiteral("transcript-recovery.json")); }};

const ObjectProvider<TranscriptSaveBuffer> transcriptSaveBufferProvider {
    "transcriptSaveBufferProvider", [](Ref& ref) {
        // The callback holds the container, not the ref, and reads the signed-in user at each
        // call, so the container must outlive the buffer's use of it.
        ProviderContainer& container = ref.container();
        auto buffer = std::make_unique<TranscriptSaveBuffer>(ref.read(apiClientProvider),
            ref.read(clockProvider), UploadInterval::systemRandom(),
            TranscriptSaveBuffer::Recovery {
                .path = ref.read(transcriptRecoveryPathProvider), .userKey = [&container] {
                    const auto& user = container.read(authNotifierProvider).state().user;
                    return user ? user->id : QString();
                }});
        // Ownership leaves with the return, so the dispose callback keeps a plain pointer and has
        // to run while the buffer still exists.
        TranscriptSaveBuffer* raw = buffer.get();
        ref.onDispose([raw] { raw->dispose(); });
        return buffer;
    }};
