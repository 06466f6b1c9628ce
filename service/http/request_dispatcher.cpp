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

} // namespace

RequestDispatcher::RequestDispatcher(const ApiRouter& router, QObject* parent)
    : QObject(parent)
    , m_router(router)
{ }

RequestDispatcher::~RequestDispatcher() = default;

void RequestDispatcher::dispatch(ApiRequest request, QObject* replyTo, Done done)
{
    ReplyPath path {.target = replyTo, .local = {}, .remote = false, .done = std::move(done)};
    if (QThread::currentThread() == thread()) {
        path.local = replyTo;
        run(std::move(request), std::move(path));
        return;
    }
    path.remote = true;
    m_waiting.fetch_add(1, std::memory_order_relaxed);
    QMetaObject::invokeMethod(
        this,
        [this, request = std::move(request), path = std::move(path)]() mutable {
            m_waiting.fetch_sub(1, std::memory_order_relaxed);
            run(std::move(request), std::move(path));
        },
        Qt::QueuedConnection);
}

void RequestDispatcher::run(ApiRequest request, ReplyPath path)
{
    Trace trace {.match = {},
        .path = request.path,
        .userAgent = request.header("user-agent"),
        .startedNs = steadyNowNs()};
    ApiRouter::Reply reply = m_router.handle(std::move(request), &trace.match);
    if (const auto* response = std::get_if<ApiResponse>(&reply)) {
        deliver(path, *response);
        report(trace, *response);
        settle();
        return;
    }
    // Runs on by itself once this handle is gone.
    auto detached = finishLater(this, std::move(path),
        std::get<QCoro::Task<ApiResponse>>(std::move(reply)), std::move(trace));
}

// Detached: runs until the reply is ready. Everything it uses lives in its own frame.
QCoro::Task<> RequestDispatcher::finishLater(
    QPointer<RequestDispatcher> self, ReplyPath path, QCoro::Task<ApiResponse> pending, Trace trace)
{
    const ApiResponse response = co_await std::move(pending);
    if (!self)
        co_return;
    self->deliver(path, response);
    self->report(trace, response);
    self->settle();
}

void RequestDispatcher::deliver(const ReplyPath& path, const ApiResponse& response) const
{
    if (!path.remote) {
        if (path.local)
            path.done(response);
        return;
    }
    if (m_repliesStopped)
        return;
    // The target lives until its thread ends, and stopReplies() comes before that; a reply
    // posted to it meanwhile is dropped with it.
    QMetaObject::invokeMethod(
        path.target, [done = path.done, response] { done(response); }, Qt::QueuedConnection);
}

void RequestDispatcher::report(const Trace& trace, const ApiResponse& response) const
{
    m_router.reportHandled(trace.match, trace.path, int(response.status),
        (steadyNowNs() - trace.startedNs) / 1'000'000, trace.userAgent);
}

void RequestDispatcher::settle()
{
    if (m_onIdle && m_waiting.load(std::memory_order_relaxed) == 0)
        m_onIdle();
}

} // namespace service
