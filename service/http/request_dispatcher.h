#pragma once

#include "service/api/api_router.h"
#include "service/http/device_work.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace service {

// A request handed over by a serving thread, and its reply; `tag` is the caller's own.
struct DispatchedRequest {
    quint64 tag = 0;
    ApiRequest request;
    // What it was charged of the work devices without an account may make (DeviceWork).
    WorkTicket work;
};
struct DispatchedReply {
    quint64 tag = 0;
    ApiResponse response;
};
// Batches of them grow one request at a time: moved, never copied, when they do.
static_assert(std::is_nothrow_move_constructible_v<DispatchedRequest>);
static_assert(std::is_nothrow_move_constructible_v<DispatchedReply>);

// Where the replies of one serving thread's requests go. The receiver (the server reading the
// connections) may end while requests it handed over are still waiting, running or awaited: a
// setting turned off, a listener moved. It closes its channel first, on its own thread, and from
// then on nothing reaches it: replies are dropped, and requests not yet run are not run (their
// connections are gone with it). Whoever holds the channel holds only it, never the receiver.
class ReplyChannel : public std::enable_shared_from_this<ReplyChannel> {
public:
    // `deliver` runs on `receiver`'s thread, with the replies that are ready, several at a time
    // where they come together; never once the channel is closed.
    ReplyChannel(QObject* receiver, std::function<void(std::vector<DispatchedReply>)> deliver);

    // From any thread.
    bool isOpen() const { return m_open.load(std::memory_order_acquire); }
    // From any thread; the receiver closes it on its own thread before it goes. Replies already
    // on their way are dropped where they arrive.
    void close();
    // From any thread: the replies go to the receiver's thread. False (dropped) once closed.
    bool post(std::vector<DispatchedReply> replies);
    // On the receiver's thread: hands the replies over, unless the channel is closed.
    void deliverHere(std::vector<DispatchedReply> replies);

private:
    // Held while a post names the receiver, so that it cannot go meanwhile: close() waits.
    std::mutex m_mutex;
    QObject* m_receiver; // null once closed
    std::atomic<bool> m_open = true;
    std::function<void(std::vector<DispatchedReply>)> m_deliver;
};

// Runs every request on the thread that owns the service's state (its store, event log and
// realtime server), whichever thread read the request off its connection, and hands the reply
// back to that thread. Requests cross over in batches: a serving thread hands over what it read
// in one go, and everything that arrived before the owning thread gets to it is taken up in one
// turn of its event loop; replies go back the same way. Lives on the owning thread.
//
// Requests that devices without an account make (charged to a DeviceWork) wait until no other
// request does, and run a few milliseconds' worth at a time, the event loop turning between:
// however many of them wait, the operator's requests, a paired phone's and the live picture's
// relay wait for one of them at most. What each costs the thread is told to the DeviceWork.
class RequestDispatcher : public QObject {
    Q_OBJECT
public:
    explicit RequestDispatcher(const ApiRouter& router, QObject* parent = nullptr);
    ~RequestDispatcher() override;

    // From any thread. The replies go to `channel`: within this call when the caller is on the
    // dispatcher's thread and the routes answer at once, else later. They never go to a
    // channel that is closed, nor to another thread after stopReplies(); a request whose channel
    // closed before its turn came is not run (what it was charged is given back).
    void dispatch(std::vector<DispatchedRequest> requests, std::shared_ptr<ReplyChannel> channel);

    // The threads that serving replies go to are about to end: nothing more is sent to them.
    void stopReplies() { m_repliesStopped = true; }

    // Called on the dispatcher's thread whenever no request is waiting for it: work that can
    // wait for a burst of requests to pass is done there in one go.
    void setIdleHandler(std::function<void()> handler) { m_onIdle = std::move(handler); }

    // Where the work of devices without an account is settled; null: nothing is.
    void setDeviceWork(std::shared_ptr<DeviceWork> work) { m_work = std::move(work); }
    // What such a request is settled at, from what it was measured to cost (µs); null: as
    // measured. Lets a test choose the costs, whatever the machine's speed.
    void setWorkCost(std::function<qint64(const QString& path, qint64 measuredUs)> costOf)
    {
        m_workCost = std::move(costOf);
    }

private:
    struct Batch {
        std::shared_ptr<ReplyChannel> channel;
        bool local = false;
        std::vector<DispatchedRequest> requests;
    };
    // What the request log is told once the reply has been handed on.
    struct Trace {
        RouteMatch match;
        QString path;
        QByteArray userAgent;
        qint64 startedNs = 0;
    };

    // A request of a device without an account, waiting its turn.
    struct Deferred {
        std::shared_ptr<ReplyChannel> channel;
        bool local = false;
        DispatchedRequest request;
    };

    void takeWaiting();
    // Runs the batch's own requests and sets the rest to wait.
    void take(Batch batch);
    void runBatch(Batch batch);
    void runDeferred();
    // A request whose channel closed before it ran: dropped, its charge given back.
    void forgo(const DispatchedRequest& request);
    void postDeferred();
    void deliver(const std::shared_ptr<ReplyChannel>& channel, bool local,
        std::vector<DispatchedReply> replies) const;
    void report(const Trace& trace, int status) const;
    void settle();
    static QCoro::Task<> finishLater(QPointer<RequestDispatcher> self,
        std::shared_ptr<ReplyChannel> channel, bool local, quint64 tag,
        QCoro::Task<ApiResponse> pending, Trace trace);

    const ApiRouter& m_router;
    // Requests handed over from other threads and not yet taken up.
    std::mutex m_mutex;
    std::vector<Batch> m_waitingBatches;
    bool m_takePosted = false;
    std::atomic<int> m_waiting = 0;
    // A batch waiting to be taken up holds requests that are not a device's without an account.
    std::atomic<bool> m_ownWaiting = false;
    std::deque<Deferred> m_deferred;
    bool m_deferredPosted = false;
    std::shared_ptr<DeviceWork> m_work;
    std::function<qint64(const QString& path, qint64 measuredUs)> m_workCost;
    bool m_repliesStopped = false;
    std::function<void()> m_onIdle;
};

} // namespace service
