/*
 * Runs jobs one after another on a single thread by queueing them as calls on an object that lives
 * there. A finished job's coroutine is resumed the same way, through an anchor object in the
 * awaiting thread. The mutex guards the worker pointer, while the atomic counter follows jobs from
 * suspension to resumption.
 */
#include "database_worker.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <mutex>

struct DatabaseWorker::Private {
    QThread thread;
    // Lives in the worker thread; queued calls on it run there.
    std::unique_ptr<QObject> receiver = std::make_unique<QObject>();
};

namespace {

std::mutex instanceMutex;
std::atomic<int> awaited {0};
std::unique_ptr<DatabaseWorker> workerInstance;
bool postRoutineAdded = false;

void stopWorkerOnExit()
{
    DatabaseWorker::shutdown();
    // Qt calls a post routine once, so a worker started under a later application has to register
    // it again.
    postRoutineAdded = false;
}

} // namespace

DatabaseWorker::DatabaseWorker()
    : m_d(std::make_unique<Private>())
{
    m_d->thread.setObjectName(QStringLiteral("orlinde-db"));
    m_d->receiver->moveToThread(&m_d->thread);
    m_d->thread.start();
}

DatabaseWorker::~DatabaseWorker()
{
    // The receiver may be deleted from this thread only once its own has ended; deleting it
    // discards the calls still queued.
    m_d->thread.quit();
    m_d->thread.wait();
    m_d->receiver.reset();
}

DatabaseWorker& DatabaseWorker::instance()
{
    std::lock_guard lock(instanceMutex);
    if (!workerInstance) {
        Q_ASSERT_X(QCoreApplication::instance(), "DatabaseWorker",
            "the database worker needs a QCoreApplication");
        workerInstance.reset(new DatabaseWorker());
        if (!postRoutineAdded) {
            qAddPostRoutine(stopWorkerOnExit);
            postRoutineAdded = true;
        }
    }
    return *workerInstance;
}

DatabaseWorker* DatabaseWorker::current()
{
    std::lock_guard lock(instanceMutex);
    return workerInstance.get();
}

void DatabaseWorker::shutdown()
{
    std::unique_ptr<DatabaseWorker> stopping;
    {
        std::lock_guard lock(instanceMutex);
        // From here current() returns null until instance() starts another worker, so a shared
        // connection released meanwhile closes on the releasing thread.
        stopping = std::move(workerInstance);
    }
    // Destroyed outside the lock: dropped jobs may release connections, which asks current().
    stopping.reset();
}

int DatabaseWorker::jobsAwaited()
{
    return awaited.load();
}

QThread* DatabaseWorker::thread() const
{
    return &m_d->thread;
}

bool DatabaseWorker::isCurrentThread() const
{
    return QThread::currentThread() == &m_d->thread;
}

void DatabaseWorker::post(std::function<void()> job)
{
    // Queued even when called on the worker itself: a job posted by a job runs after it, not
    // nested inside it.
    QMetaObject::invokeMethod(m_d->receiver.get(), std::move(job), Qt::QueuedConnection);
}

namespace db_detail {

void noteAwaited()
{
    ++awaited;
}

void resumeOn(QObject* anchor, std::coroutine_handle<> waiter)
{
    QMetaObject::invokeMethod(
        anchor,
        [waiter] {
            // Lowered first, because the coroutine may read the count or submit its next job
            // inside resume().
            --awaited;
            waiter.resume();
        },
        Qt::QueuedConnection);
}

QObject* threadAnchor()
{
    thread_local std::unique_ptr<QObject> anchor;
    if (!anchor)
        anchor = std::make_unique<QObject>();
    return anchor.get();
}

} // namespace db_detail
