#include "service/http/request_dispatcher.h"

#include <QThread>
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

} // namespace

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
    if (QThread::currentThread() == thread()) {
        runBatch(
            Batch {.channel = std::move(channel), .local = true, .requests = std::move(requests)});
        settle();
        return;
    }
    m_waiting.fetch_add(int(requests.size()), std::memory_order_relaxed);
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
    for (Batch& batch : batches) {
        m_waiting.fetch_sub(int(batch.requests.size()), std::memory_order_relaxed);
        runBatch(std::move(batch));
    }
    settle();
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
        if (channel->receiver)
            channel->deliver(std::move(replies));
        return;
    }
    if (m_repliesStopped)
        return;
    // The target lives until its thread ends, and stopReplies() comes before that; replies
    // posted to it meanwhile are dropped with it.
    QMetaObject::invokeMethod(
        channel->target,
        [channel, replies = std::move(replies)]() mutable { channel->deliver(std::move(replies)); },
        Qt::QueuedConnection);
}

void RequestDispatcher::report(const Trace& trace, int status) const
{
    m_router.reportHandled(trace.match, trace.path, status,
        (steadyNowNs() - trace.startedNs) / 1'000'000, trace.userAgent);
}

void RequestDispatcher::settle()
{
    if (m_onIdle && m_waiting.load(std::memory_order_relaxed) == 0)
        m_onIdle();
}

} // namespace service
