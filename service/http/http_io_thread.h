#pragma once

#include <QString>
#include <QThread>
#include <future>
#include <memory>

namespace service {

struct ConnectionBudget;
class RequestDispatcher;
class ReplyChannel;

// One thread that serves HTTP connections: it accepts from a listening socket that it may
// share with others of its kind, reads and writes the connections it took and guards them,
// and has the dispatcher run each request. Stops and joins when destroyed.
class HttpIoThread : public QThread {
    Q_OBJECT
public:
    // Takes `listeningSocket` (a descriptor of its own, closed when it ends).
    HttpIoThread(RequestDispatcher& dispatcher, std::shared_ptr<ConnectionBudget> budget,
        qintptr listeningSocket);
    ~HttpIoThread() override;

    // Starts the thread; returns once it accepts, with the reason it cannot when it cannot.
    QString startServing();
    // From the thread that made it, which ends it: replies and requests still on their way to
    // its server are dropped from now on, and the thread stops serving (its connections close
    // as it ends). Destroying it afterwards waits for the end.
    void retire();

protected:
    void run() override;

private:
    RequestDispatcher& m_dispatcher;
    std::shared_ptr<ConnectionBudget> m_budget;
    qintptr m_socket;
    std::promise<QString> m_started;
    // Its server's, once it has started.
    std::shared_ptr<ReplyChannel> m_channel;
};

} // namespace service
