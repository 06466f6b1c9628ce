#include "ndi_video_feeder.h"

#include "core/log/debug_log.h"
#include "features/ndi/services/feeder_mailbox.h"
#include "platform/pixels/red_blue_swap.h"
#include "platform/time/clock.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDebug>
#include <QMetaObject>
#include <coroutine>
#include <cstring>

namespace {

void feederLogLine(const QString& text)
{
    qDebug().noquote() << QLatin1String(LogArea::ndiFeeder) + text;
}

// A copy of its own for the worker, which keeps none of the UI side's memory, in the order of
// the video it is laid over (libmpv's "rgb0"): turned in the one pass that copying takes.
QByteArray rgbaCopyOf(const QByteArray& bgra)
{
    QByteArray rgba(bgra.size(), Qt::Uninitialized);
    const qsizetype whole = bgra.size() / 4 * 4;
    Pixels::swapRedBlue(reinterpret_cast<const uchar*>(bgra.constData()),
        reinterpret_cast<uchar*>(rgba.data()), whole / 4);
    std::memcpy(rgba.data() + whole, bgra.constData() + whole, size_t(bgra.size() - whole));
    return rgba;
}

} // namespace

// A result that completes once, awaited by at most one coroutine. The waiter resumes on a later
// turn of the event loop, never inside whatever completed it, so a reply handler is done with
// the handle's state before the start or stop that waited goes on.
struct NdiVideoFeeder::Pending {
    bool done = false;
    bool value = false;
    std::coroutine_handle<> waiter;

    void complete(bool result)
    {
        if (done)
            return;
        done = true;
        value = result;
        if (const std::coroutine_handle<> resuming = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [resuming] { resuming.resume(); },
                Qt::QueuedConnection);
    }

    // g++ 12 destroys an aggregate built inside a `co_await` twice (one shared_ptr reference
    // dropped twice): the awaiter has a constructor and is built in a named local.
    struct Awaiter {
        explicit Awaiter(std::shared_ptr<Pending> waitedFor)
            : pending(std::move(waitedFor))
        { }
        std::shared_ptr<Pending> pending;
        bool await_ready() const noexcept { return pending->done; }
        void await_suspend(std::coroutine_handle<> handle) { pending->waiter = handle; }
        bool await_resume() const noexcept { return pending->value; }
    };
};

NdiVideoFeeder::NdiVideoFeeder(Clock& clock, NdiFeederEnvironment environment)
    : m_clock(clock)
    , m_environment(environment)
{ }

NdiVideoFeeder::~NdiVideoFeeder()
{
    closeReplyPort();
    // Told to end at its next event; it releases on its own.
    if (m_worker)
        m_worker->quit();
    m_worker = nullptr;
    m_commandPort.reset();
    // Waiting starts and stops go on (and find this handle gone).
    if (m_pendingStart)
        m_pendingStart->complete(false);
    if (m_pendingStop)
        m_pendingStop->complete(true);
}

void NdiVideoFeeder::setCallbacks(ErrorCallback onError, PositionCallback onPosition)
{
    m_onError = std::move(onError);
    m_onPosition = std::move(onPosition);
}

QCoro::Task<bool> NdiVideoFeeder::start(QString path, bool background, int dimPct,
    std::shared_ptr<void> instance, std::optional<QByteArray> text)
{
    if (m_running)
        co_return true;
    m_running = true;
    closeReplyPort();
    auto pending = std::make_shared<Pending>();
    m_pendingStart = pending;
    m_startMessage = QVariantMap {
        {QStringLiteral("cmd"), QStringLiteral("start")},
        {QStringLiteral("path"), path},
        {QStringLiteral("background"), background},
        {QStringLiteral("dimPct"), dimPct},
        {QStringLiteral("ndiAddr"), QVariant::fromValue(NdiInstanceRef {std::move(instance)})},
        // The worker gets its own copy of the bytes.
        {QStringLiteral("text"), text ? QVariant(rgbaCopyOf(*text)) : QVariant()},
    };
    m_replyPort = FeederMailbox::open(this, [this](const QVariant& message) { onReply(message); });

    auto* worker = new NdiFeederThread(m_replyPort, m_clock, m_environment);
    // The exit notice comes through the reply mailbox, after everything the worker sent.
    connect(worker, &QThread::finished, this, [reply = std::weak_ptr<FeederMailbox>(m_replyPort)] {
        if (const auto open = reply.lock())
            open->send(QVariant());
    });
    worker->start();
    if (!worker->isRunning() && !worker->isFinished()) {
        feederLogLine(QStringLiteral("spawn failed: the thread could not be started"));
        delete worker;
        m_pendingStart.reset();
        forgetWorker();
        co_return false;
    }
    m_worker = worker;

    QPointer<NdiVideoFeeder> self(this);
    std::unique_ptr<ClockTimer> timeout
        = m_clock.createTimer(TimerMode::singleShot, [pending] { pending->complete(false); });
    timeout->start(std::chrono::milliseconds(kStartTimeoutMs));
    Pending::Awaiter startAnswer(pending);
    const bool started = co_await startAnswer;
    timeout.reset();
    if (!self)
        co_return false;
    if (m_pendingStart == pending)
        m_pendingStart.reset();
    if (!started) {
        auto stopping = stop();
        co_await std::move(stopping);
    }
    co_return started;
}

QCoro::Task<void> NdiVideoFeeder::stop()
{
    if (!m_worker && !m_commandPort) {
        m_running = false;
        co_return;
    }
    QPointer<NdiVideoFeeder> self(this);
    const std::shared_ptr<FeederMailbox> reply = m_replyPort;
    auto pending = std::make_shared<Pending>();
    m_pendingStop = pending;
    if (m_commandPort)
        m_commandPort->send(QVariantMap {{QStringLiteral("cmd"), QStringLiteral("stop")}});
    std::unique_ptr<ClockTimer> timeout
        = m_clock.createTimer(TimerMode::singleShot, [pending] { pending->complete(false); });
    timeout->start(std::chrono::milliseconds(kStopTimeoutMs));
    Pending::Awaiter stopAnswer(pending);
    const bool stopped = co_await stopAnswer;
    timeout.reset();
    if (!self)
        co_return;
    if (!stopped) {
        // No answer in time: the worker is told to end at its next event and forgotten.
        if (m_worker)
            m_worker->quit();
        forgetWorker();
    }
    if (reply) {
        reply->close();
        if (m_replyPort == reply)
            m_replyPort.reset();
    }
}

void NdiVideoFeeder::send(const QVariantMap& message)
{
    if (m_running && m_commandPort)
        m_commandPort->send(message);
}

void NdiVideoFeeder::load(const QString& path, bool background, int dimPct)
{
    send({{QStringLiteral("cmd"), QStringLiteral("load")}, {QStringLiteral("path"), path},
        {QStringLiteral("background"), background}, {QStringLiteral("dimPct"), dimPct}});
}

void NdiVideoFeeder::updateText(const QByteArray& bgra)
{
    if (!m_running || !m_commandPort)
        return;
    send({{QStringLiteral("cmd"), QStringLiteral("text")},
        {QStringLiteral("frame"), rgbaCopyOf(bgra)}});
}

void NdiVideoFeeder::setPaused(bool paused)
{
    send({{QStringLiteral("cmd"), QStringLiteral("pause")}, {QStringLiteral("paused"), paused}});
}

void NdiVideoFeeder::setLoop(bool loop)
{
    send({{QStringLiteral("cmd"), QStringLiteral("loop")}, {QStringLiteral("loop"), loop}});
}

void NdiVideoFeeder::seek(int positionMs, bool exact)
{
    send({{QStringLiteral("cmd"), QStringLiteral("seek")}, {QStringLiteral("ms"), positionMs},
        {QStringLiteral("exact"), exact}});
}

void NdiVideoFeeder::setMuted(bool muted)
{
    // The worker's player is muted from its start; the message only keeps the record complete.
    send({{QStringLiteral("cmd"), QStringLiteral("mute")}, {QStringLiteral("muted"), muted}});
}

void NdiVideoFeeder::onReply(const QVariant& message)
{
    // The exit notice.
    if (!message.isValid()) {
        if (m_running)
            fail(QStringLiteral("the feeder worker exited unexpectedly"));
        else
            forgetWorker();
        return;
    }
    // The worker's command mailbox, first of all.
    if (message.metaType() == QMetaType::fromType<std::shared_ptr<FeederMailbox>>()) {
        m_commandPort = message.value<std::shared_ptr<FeederMailbox>>();
        if (m_commandPort && !m_startMessage.isEmpty())
            m_commandPort->send(std::exchange(m_startMessage, {}));
        return;
    }
    // The worker's uncaught-error report: the error and where it happened.
    if (message.typeId() == QMetaType::QVariantList) {
        const QVariantList report = message.toList();
        const QString text = QStringLiteral("feeder uncaught: ") + report.value(0).toString();
        feederLogLine(text + QLatin1Char('\n') + report.value(1).toString());
        fail(text);
        return;
    }
    if (message.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = message.toMap();
    if (map.contains(QStringLiteral("pos"))) {
        if (m_onPosition)
            m_onPosition(map.value(QStringLiteral("pos")).toInt(),
                map.value(QStringLiteral("dur")).toInt(),
                map.value(QStringLiteral("playing")).toBool());
        return;
    }
    if (map.value(QStringLiteral("ok")) == QVariant(true)) {
        if (m_pendingStart && !m_pendingStart->done)
            m_pendingStart->complete(true);
        return;
    }
    if (map.value(QStringLiteral("error")).typeId() == QMetaType::QString) {
        const QString text = map.value(QStringLiteral("error")).toString();
        feederLogLine(text);
        fail(text);
        return;
    }
    if (map.value(QStringLiteral("stopped")) == QVariant(true))
        forgetWorker();
}

void NdiVideoFeeder::fail(const QString& message)
{
    if (m_pendingStart)
        m_pendingStart->complete(false);
    const bool wasRunning = m_running;
    forgetWorker();
    if (wasRunning && m_onError)
        m_onError(message);
}

void NdiVideoFeeder::forgetWorker()
{
    m_running = false;
    m_commandPort.reset();
    m_worker = nullptr;
    // The instance goes with the worker, never with a start map that was never sent.
    m_startMessage.clear();
    if (const std::shared_ptr<Pending> stopping = std::exchange(m_pendingStop, nullptr))
        stopping->complete(true);
}

void NdiVideoFeeder::closeReplyPort()
{
    if (const std::shared_ptr<FeederMailbox> reply = std::exchange(m_replyPort, nullptr))
        reply->close();
}
