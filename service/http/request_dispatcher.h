#pragma once

#include "service/api/api_router.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>

namespace service {

// Runs every request on the thread that owns the service's state (its store, event log and
// realtime server), whichever thread read the request off its connection, and hands the reply
// back to that thread. Lives on the owning thread.
class RequestDispatcher : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const ApiResponse&)>;

    explicit RequestDispatcher(const ApiRouter& router, QObject* parent = nullptr);
    ~RequestDispatcher() override;

    // From any thread. `done` runs on `replyTo`'s thread with the reply: within this call when
    // the caller is on the dispatcher's thread and the route answers at once, else later. It
    // never runs once `replyTo` is gone, nor on another thread after stopReplies().
    void dispatch(ApiRequest request, QObject* replyTo, Done done);

    // The threads that serving replies go to are about to end: nothing more is sent to them.
    void stopReplies() { m_repliesStopped = true; }

    // Called on the dispatcher's thread whenever no request is waiting for it: work that can
    // wait for a burst of requests to pass is done there in one go.
    void setIdleHandler(std::function<void()> handler) { m_onIdle = std::move(handler); }

private:
    // Where a reply goes: straight to `done` on this thread (while `local` lives), or posted to
    // `target`'s thread.
    struct ReplyPath {
        QObject* target = nullptr;
        QPointer<QObject> local;
        bool remote = false;
        Done done;
    };
    // What the request log is told once the reply has been handed on.
    struct Trace {
        RouteMatch match;
        QString path;
        QByteArray userAgent;
        qint64 startedNs = 0;
    };

    void run(ApiRequest request, ReplyPath path);
    void deliver(const ReplyPath& path, const ApiResponse& response) const;
    void report(const Trace& trace, const ApiResponse& response) const;
    void settle();
    static QCoro::Task<> finishLater(QPointer<RequestDispatcher> self, ReplyPath path,
        QCoro::Task<ApiResponse> pending, Trace trace);

    const ApiRouter& m_router;
    // Requests posted to this thread and not yet taken up.
    std::atomic<int> m_waiting = 0;
    bool m_repliesStopped = false;
    std::function<void()> m_onIdle;
};

} // namespace service
