#pragma once

#include <QMetaObject>
#include <chrono>
#include <coroutine>
#include <memory>

class Clock;
class ClockTimer;
class QNetworkReply;
class QObject;

// Owns a network reply and deletes it through the event loop, as it may still be delivering
// signals when its owner lets go of it.
struct ReplyDeleteLater {
    void operator()(QObject* object) const;
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleteLater>;

// Waits for a reply to finish, or to be deleted unfinished: a network manager deletes its
// replies when it goes with its owner, and a bare `co_await reply` would then wait for ever,
// with everything its coroutines hold. Resumes with true when the reply finished; with false
// when it was deleted, having let go of it (the ReplyPtr is empty then). In that case the
// coroutine runs on inside the deletion of the manager's owner, whose guards are already null:
// it must end without touching what that owner owned.
//   ReplyAnswer answer(reply);
//   if (!co_await answer) throw ...;
class ReplyAnswer {
public:
    explicit ReplyAnswer(ReplyPtr& reply);
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> waiter);
    bool await_resume() const;

private:
    struct Waiting;
    ReplyPtr* m_reply;
    std::shared_ptr<Waiting> m_waiting;
};

// A total time limit for one reply: the request's transfer time-out only measures inactivity,
// so a server that trickles its answer would never be given up on. When the time is up the
// reply is aborted (it finishes with an error) and timedOut() tells why. The clock starts at
// once; it lives on the stack of the code awaiting the reply.
class ReplyDeadline {
public:
    ReplyDeadline(QNetworkReply* reply, std::chrono::milliseconds timeout, Clock& clock);
    ~ReplyDeadline();
    ReplyDeadline(const ReplyDeadline&) = delete;
    ReplyDeadline& operator=(const ReplyDeadline&) = delete;

    // Only sending and the start of the answer count: the clock stops once the reply's
    // headers have arrived.
    void stopWhenHeadersArrive();
    void stop();
    bool timedOut() const { return m_timedOut; }

private:
    QNetworkReply* m_reply;
    std::unique_ptr<ClockTimer> m_timer;
    QMetaObject::Connection m_headersArrived;
    bool m_timedOut = false;
};
