#include "service/http/request_dispatcher.h"

#include <QThread>
#include <algorithm>
#include <chrono>

namespace service {

namespace {

// Handling time is measured, never waited on, so it reads the steady clock directly.
qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Replies of one batch handed back together at most.
constexpr size_t maxRepliesHeldBack = 16;
// The work of devices without an account run in one turn of the event loop at most (the one
// past it ends the turn).
constexpr qint64 deferredSliceNs = 4'000'000;

} // namespace

ReplyChannel::ReplyChannel(
    QObject* receiver, std::function<void(std::vector<DispatchedReply>)> deliver)
    : m_receiver(receiver)
    , m_deliver(std::move(deliver))
{ }

void ReplyChannel::close()
{
    const std::lock_guard lock(m_mutex);
    m_open.store(false, std::memory_order_release);
    m_receiver = nullptr;
}

bool ReplyChannel::post(std::vector<DispatchedReply> replies)
{
    const std::lock_guard lock(m_mutex);
    if (!m_receiver)
        return false;
    // Posted under the lock: the receiver closes the channel before it goes, so it is still
    // there, and what is posted to it is discarded with it if it goes before the event runs.
    QMetaObject::invokeMethod(
        m_receiver,
        [self = shared_from_this(), replies = std::move(replies)]() mutable {
            self->deliverHere(std::move(replies));
        },
        Qt::QueuedConnection);
    return true;
}

void ReplyChannel::deliverHere(std::vector<DispatchedReply> replies)
{
    if (isOpen())
        m_deliver(std::move(replies));
}

RequestDispatcher::RequestDispatcher(const ApiRouter& router, QObject* parent)
    : QObject(parent)
    , m_router(router)
{ }

RequestDispatcher::~RequestDispatcher() = default;

void RequestDispatcher::dispatch(
    std::vector<DispatchedRequest> requests, std::shared_ptr<ReplyChannel> channel)
{
    if (requests.empty())
        return;
    if (!channel->isOpen()) {
        for (const DispatchedRequest& request : requests)
            forgo(request);
        return;
    }
    if (QThread::currentThread() == thread()) {
        take(Batch {.channel = std::move(channel), .local = true, .requests = std::move(requests)});
        settle();
        return;
    }
    m_waiting.fetch_add(int(requests.size()), std::memory_order_relaxed);
    if (std::any_of(requests.begin(), requests.end(),
            [](const DispatchedRequest& request) { return request.work.kind == WorkClass::own; }))
        m_ownWaiting.store(true, std::memory_order_relaxed);
    bool post = false;
    {
        const std::lock_guard lock(m_mutex);
        m_waitingBatches.push_back(
            Batch {.channel = std::move(channel), .local = false, .requests = std::move(requests)});
        post = !std::exchange(m_takePosted, true);
    }
    // One call takes up everything handed over until it runs.
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { takeWaiting(); }, Qt::QueuedConnection);
}

void RequestDispatcher::takeWaiting()
{
    std::vector<Batch> batches;
    {
        const std::lock_guard lock(m_mutex);
        batches.swap(m_waitingBatches);
        m_takePosted = false;
    }
    m_ownWaiting.store(false, std::memory_order_relaxed);
    for (Batch& batch : batches) {
        m_waiting.fetch_sub(int(batch.requests.size()), std::memory_order_relaxed);
        take(std::move(batch));
    }
    settle();
}

void RequestDispatcher::take(Batch batch)
{
    // Handed over before its server went: its connections are gone.
    if (!batch.channel->isOpen()) {
        for (const DispatchedRequest& request : batch.requests)
            forgo(request);
        return;
    }
    const auto deferred = std::stable_partition(batch.requests.begin(), batch.requests.end(),
        [](const DispatchedRequest& request) { return request.work.kind == WorkClass::own; });
    for (auto it = deferred; it != batch.requests.end(); ++it)
        m_deferred.push_back(
            Deferred {.channel = batch.channel, .local = batch.local, .request = std::move(*it)});
    batch.requests.erase(deferred, batch.requests.end());
    if (!m_deferred.empty())
        postDeferred();
    runBatch(std::move(batch));
}

void RequestDispatcher::postDeferred()
{
    if (std::exchange(m_deferredPosted, true))
        return;
    // Behind whatever else the event loop has for this thread.
    QMetaObject::invokeMethod(
        this, [this] { runDeferred(); }, Qt::QueuedConnection);
}

void RequestDispatcher::runDeferred()
{
    m_deferredPosted = false;
    const qint64 startNs = steadyNowNs();
    while (!m_deferred.empty()) {
        // The others' requests go first, even in the middle of a turn.
        if (m_ownWaiting.load(std::memory_order_relaxed))
            takeWaiting();
        Deferred next = std::move(m_deferred.front());
        m_deferred.pop_front();
        if (!next.channel->isOpen()) {
            forgo(next.request);
            continue;
        }
        const WorkTicket work = next.request.work;
        const QString path = m_workCost ? next.request.request.path : QString();
        const qint64 beganNs = steadyNowNs();
        std::vector<DispatchedRequest> one;
        one.push_back(std::move(next.request));
        runBatch(Batch {
            .channel = std::move(next.channel), .local = next.local, .requests = std::move(one)});
        const qint64 endedNs = steadyNowNs();
        if (m_work) {
            const qint64 measuredUs = (endedNs - beganNs) / 1000;
            m_work->settle(work, m_workCost ? m_workCost(path, measuredUs) : measuredUs);
        }
        if (endedNs - startNs >= deferredSliceNs)
            break;
    }
    if (!m_deferred.empty())
        postDeferred();
    settle();
}

void RequestDispatcher::forgo(const DispatchedRequest& request)
{
    if (m_work && request.work.kind != WorkClass::own)
        m_work->settle(request.work, 0);
}

void RequestDispatcher::runBatch(Batch batch)
{
    std::vector<DispatchedReply> replies;
    replies.reserve(std::min(batch.requests.size(), maxRepliesHeldBack));
    // The log hears of them once the replies are on their way.
    std::vector<std::pair<Trace, int>> answered;
    answered.reserve(batch.requests.size());
    for (DispatchedRequest& dispatched : batch.requests) {
        Trace trace {.match = {},
            .path = dispatched.request.path,
            .userAgent = dispatched.request.header("user-agent"),
            .startedNs = steadyNowNs()};
        ApiRouter::Reply reply = m_router.handle(std::move(dispatched.request), &trace.match);
        if (auto* response = std::get_if<ApiResponse>(&reply)) {
            answered.emplace_back(std::move(trace), int(response->status));
            replies.push_back(
                DispatchedReply {.tag = dispatched.tag, .response = std::move(*response)});
            // A long batch sends its replies on in parts: the first clients need not wait for
            // the last routes.
            if (replies.size() >= maxRepliesHeldBack) {
                deliver(batch.channel, batch.local, std::exchange(replies, {}));
                replies.reserve(maxRepliesHeldBack);
            }
            continue;
        }
        // Runs on by itself once this handle is gone.
        auto detached = finishLater(this, batch.channel, batch.local, dispatched.tag,
            std::get<QCoro::Task<ApiResponse>>(std::move(reply)), std::move(trace));
    }
    deliver(batch.channel, batch.local, std::move(replies));
    for (const auto& [trace, status] : answered)
        report(trace, status);
}

// Detached: runs until the reply is ready. Everything it uses lives in its own frame.
QCoro::Task<> RequestDispatcher::finishLater(QPointer<RequestDispatcher> self,
    std::shared_ptr<ReplyChannel> channel, bool local, quint64 tag,
    QCoro::Task<ApiResponse> pending, Trace trace)
{
    ApiResponse response = co_await std::move(pending);
    if (!self)
        co_return;
    const int status = int(response.status);
    std::vector<DispatchedReply> replies;
    replies.push_back(DispatchedReply {.tag = tag, .response = std::move(response)});
    self->deliver(channel, local, std::move(replies));
    self->report(trace, status);
    self->settle();
}

void RequestDispatcher::deliver(const std::shared_ptr<ReplyChannel>& channel, bool local,
    std::vector<DispatchedReply> replies) const
{
    if (replies.empty())
        return;
    if (local) {
        channel->deliverHere(std::move(replies));
        return;
    }
    if (m_repliesStopped)
        return;
    // A closed channel drops them: their server, and its connections, are gone.
    channel->post(std::move(replies));
}

void RequestDispatcher::report(const Trace& trace, int status) const
{
    m_router.reportHandled(trace.match, trace.path, status,
        (steadyNowNs() - trace.startedNs) / 1'000'000, trace.userAgent);
}

void RequestDispatcher::settle()
{
    if (m_onIdle && m_waiting.load(std::memory_order_relaxed) == 0 && m_deferred.empty())
        m_onIdle();
}

} // namespace service
