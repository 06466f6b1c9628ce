/*
 * Queues telemetry records in memory and posts them in batches. log() appends a record, flush()
 * takes the whole queue, encodes it and hands it to uploadBatches(), which works without the
 * logger. Flushes are started by the repeating timer, by the application being hidden or
 * suspended, by quitting and by dispose(). Once m_disposed is set, log() and flush() do nothing,
 * so the final flush has to run before the flag changes.
 */
#include "client_event_logger.h"

#include "core/services/api_client.h"
#include "platform/diagnostics/uncaught_errors.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>

namespace {

constexpr int kQuitFlushWaitMs = 2000;

// Parameters are taken by value because the coroutine can outlive the call that started it.
// Batches travel one after the other, each awaited before the next is posted.
QCoro::Task<void> uploadBatches(
    QPointer<ApiClient> client, std::vector<std::vector<OrderedJson>> batches)
{
    for (std::vector<OrderedJson>& batch : batches) {
        // Asked again for each batch, since the client may be destroyed while the previous upload
        // is awaited.
        if (!client)
            co_return;
        try {
            OrderedJson body = OrderedJson::object();
            body.insert(QStringLiteral("events"), OrderedJson::array(std::move(batch)));
            auto upload = client->postOrdered(QString::fromLatin1(ClientEventLogger::kEndpoint),
                body, ClientEventLogger::kUploadTimeout);
            co_await std::move(upload);
        } catch (...) {
            // This batch is lost; the next one still goes.
            UncaughtErrors::logSwallowed("[events] uploading an event batch");
        }
    }
}

QCoro::Task<void> noop()
{
    co_return;
}

// Lets plain code wait for a coroutine. The flag is shared and the loop is a QPointer because
// flushBeforeQuit() may give up and return before the task ends.
QCoro::Task<void> signalWhenDone(
    QCoro::Task<void> task, std::shared_ptr<bool> done, QPointer<QEventLoop> loop)
{
    co_await std::move(task);
    *done = true;
    if (loop)
        loop->quit();
}

} // namespace

ClientEventLogger::ClientEventLogger(ApiClient& client, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_clock(clock)
    , m_flushTimer(clock.createTimer(TimerMode::repeating, [this] { flush(); }))
{
    m_flushTimer->start(kFlushInterval);

    // A process with only a QCoreApplication has no application state to follow; quitting is still
    // observed below.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
            &ClientEventLogger::didChangeAppLifecycleState);
    }
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ClientEventLogger::flushBeforeQuit);
}

ClientEventLogger::~ClientEventLogger()
{
    dispose();
}

void ClientEventLogger::log(const QString& category, OrderedJson::Object metadata,
    const QString& name, ClientEventDetails details)
{
    if (m_disposed)
        return;
    // Records about the upload endpoint itself are dropped. Otherwise a failed upload, reported
    // back through the client's failure hook, would queue a record whose own upload could fail,
    // and so on without end.
    for (const auto& [key, value] : metadata) {
        if (key == QLatin1String("endpoint")
            && value == OrderedJson(QString::fromLatin1(kEndpoint)))
            return;
    }
    // With 500 records queued, one is dropped from the front, and the append below brings the
    // count back to 500.
    while (m_queue.size() >= size_t(kMaxQueued))
        m_queue.pop_front();
    m_queue.push_back(Record {
        .createdAtMsSinceEpoch = m_clock.wallMs(),
        .category = category,
        .name = name,
        .sessionId = std::move(details.sessionId),
        .durationMs = details.durationMs,
        .status = std::move(details.status),
        .metadata = std::move(metadata),
    });
}

OrderedJson ClientEventLogger::encode(const Record& record)
{
    OrderedJson json = OrderedJson::object();
    json.insert(QStringLiteral("client_created_at"),
        QDateTime::fromMSecsSinceEpoch(record.createdAtMsSinceEpoch, Qt::UTC)
            .toString(Qt::ISODateWithMs));
    json.insert(QStringLiteral("category"), record.category);
    json.insert(QStringLiteral("name"), record.name);
    // Parts that are not set are left out of the object instead of being sent as null.
    if (record.sessionId)
        json.insert(QStringLiteral("session_id"), *record.sessionId);
    if (record.durationMs)
        json.insert(QStringLiteral("duration_ms"), *record.durationMs);
    if (record.status)
        json.insert(QStringLiteral("status"), *record.status);
    json.insert(QStringLiteral("metadata"), OrderedJson::object(record.metadata));
    return json;
}

QList<OrderedJson> ClientEventLogger::queuedRecords() const
{
    QList<OrderedJson> records;
    records.reserve(qsizetype(m_queue.size()));
    for (const Record& record : m_queue)
        records.append(encode(record));
    return records;
}

QCoro::Task<void> ClientEventLogger::flush()
{
    if (m_disposed || m_queue.empty())
        return noop();
    // Taken at once, so records logged while the batches travel wait for the next flush and
    // overlapping flushes never send a record twice.
    std::deque<Record> taken = std::exchange(m_queue, {});
    std::vector<std::vector<OrderedJson>> batches;
    for (const Record& record : taken) {
        // A new batch opens for the first record and whenever the last batch is full: 250 records
        // become batches of 100, 100 and 50.
        if (batches.empty() || batches.back().size() >= size_t(kBatchSize))
            batches.emplace_back();
        batches.back().push_back(encode(record));
    }
    // The upload does not need the logger: a final flush outlives it.
    return uploadBatches(QPointer<ApiClient>(&m_client), std::move(batches));
}

void ClientEventLogger::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
        flush();
}

void ClientEventLogger::flushBeforeQuit()
{
    if (m_disposed || m_queue.empty())
        return;
    // The main loop has ended; without a short loop of our own the upload would never leave.
    auto done = std::make_shared<bool>(false);
    QEventLoop loop;
    signalWhenDone(flush(), done, &loop);
    // The task may already have finished during the call above. Its quit() would then have come
    // before exec() and been lost, leaving the loop to run until the time-out.
    if (*done)
        return;
    m_clock.singleShot(
        std::chrono::milliseconds(kQuitFlushWaitMs), &loop, [&loop] { loop.quit(); });
    loop.exec();
}

void ClientEventLogger::dispose()
{
    if (m_disposed)
        return;
    m_flushTimer.reset();
    if (QCoreApplication* app = QCoreApplication::instance())
        disconnect(app, nullptr, this, nullptr);
    // Must come before m_disposed is set, because flush() sends nothing on a disposed logger.
    flush();
    m_disposed = true;
}
