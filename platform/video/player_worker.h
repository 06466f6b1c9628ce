#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

class QThread;
class QTimer;

class WorkerTimer;

// The one thread on which every libmpv call of the process runs. Jobs run one at a time, in
// the order they were posted, so calls for one player (and for all players) never overlap;
// results go back to the main thread with `postToMain`, and nothing on the main thread ever
// waits for a job. Made and dropped on the main thread; dropping the last holder runs the
// jobs already posted and then ends the thread.
class PlayerWorker {
public:
    // The process's worker, made on first use and kept while anybody holds it.
    static std::shared_ptr<PlayerWorker> shared();

    PlayerWorker();
    ~PlayerWorker();
    PlayerWorker(const PlayerWorker&) = delete;
    PlayerWorker& operator=(const PlayerWorker&) = delete;

    // Any thread.
    void post(std::function<void()> job);
    // Any thread; runs `job` on the thread that made the worker, unless the worker is gone by
    // then.
    void postToMain(std::function<void()> job);

    // A repeating timer whose ticks run on the worker, first after one interval. Any thread.
    WorkerTimer startTimer(int intervalMs, std::function<void()> tick);

    bool isWorkerThread() const;

private:
    QThread* m_thread;
    QObject* m_context; // lives on m_thread
    QObject m_mainContext;
};

// A timer of the player worker. Cancelling (or dropping the handle) stops it: no tick starts
// after `cancel` returns, a tick already running finishes, and the timer itself is released
// on the worker ahead of any job posted later.
class WorkerTimer {
public:
    WorkerTimer() = default;
    WorkerTimer(WorkerTimer&& other) noexcept;
    WorkerTimer& operator=(WorkerTimer&& other) noexcept;
    WorkerTimer(const WorkerTimer&) = delete;
    WorkerTimer& operator=(const WorkerTimer&) = delete;
    ~WorkerTimer();

    void cancel();
    bool isActive() const { return m_state != nullptr; }

private:
    friend class PlayerWorker;
    struct State {
        std::atomic<bool> cancelled {false};
        QTimer* timer = nullptr; // worker only
    };
    WorkerTimer(PlayerWorker* worker, std::shared_ptr<State> state);

    PlayerWorker* m_worker = nullptr;
    std::shared_ptr<State> m_state;
};
