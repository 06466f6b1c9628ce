#include "player_worker.h"

#include <QMetaObject>
#include <QMutex>
#include <QThread>
#include <QTimer>

std::shared_ptr<PlayerWorker> PlayerWorker::shared()
{
    static QMutex lock;
    static std::weak_ptr<PlayerWorker> current;
    const QMutexLocker locked(&lock);
    std::shared_ptr<PlayerWorker> worker = current.lock();
    if (!worker) {
        worker = std::make_shared<PlayerWorker>();
        current = worker;
    }
    return worker;
}

PlayerWorker::PlayerWorker()
    : m_thread(new QThread)
    , m_context(new QObject)
{
    m_thread->setObjectName(QStringLiteral("orlinde.mpv"));
    m_context->moveToThread(m_thread);
    m_thread->start(QThread::HighPriority);
}

PlayerWorker::~PlayerWorker()
{
    // The last job: release the timers where they live and end the loop, so that everything
    // posted before (a player's destruction above all) has run when the thread ends.
    post([context = m_context] {
        const auto timers = context->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
        qDeleteAll(timers);
        QThread::currentThread()->quit();
    });
    m_thread->wait();
    delete m_context;
    delete m_thread;
}

void PlayerWorker::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}

void PlayerWorker::postToMain(std::function<void()> job)
{
    QMetaObject::invokeMethod(&m_mainContext, std::move(job), Qt::QueuedConnection);
}

bool PlayerWorker::isWorkerThread() const
{
    return QThread::currentThread() == m_thread;
}

WorkerTimer PlayerWorker::startTimer(int intervalMs, std::function<void()> tick)
{
    auto state = std::make_shared<WorkerTimer::State>();
    post([context = m_context, state, intervalMs, tick = std::move(tick)] {
        if (state->cancelled)
            return;
        auto* timer = new QTimer(context);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(intervalMs);
        QObject::connect(timer, &QTimer::timeout, timer, [state, tick] {
            if (!state->cancelled)
                tick();
        });
        state->timer = timer;
        timer->start();
    });
    return WorkerTimer(this, std::move(state));
}

WorkerTimer::WorkerTimer(PlayerWorker* worker, std::shared_ptr<State> state)
    : m_worker(worker)
    , m_state(std::move(state))
{ }

WorkerTimer::WorkerTimer(WorkerTimer&& other) noexcept
    : m_worker(std::exchange(other.m_worker, nullptr))
    , m_state(std::move(other.m_state))
{ }

WorkerTimer& WorkerTimer::operator=(WorkerTimer&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_worker = std::exchange(other.m_worker, nullptr);
        m_state = std::move(other.m_state);
    }
    return *this;
}

WorkerTimer::~WorkerTimer()
{
    cancel();
}

void WorkerTimer::cancel()
{
    if (!m_state)
        return;
    m_state->cancelled = true;
    m_worker->post([state = std::move(m_state)] {
        delete state->timer;
        state->timer = nullptr;
    });
    m_worker = nullptr;
}
