#pragma once

#include "service/http/connection_guard.h"

#include <QTcpServer>
#include <deque>
#include <memory>
#include <unordered_map>

class QSocketNotifier;

namespace service {

// A TCP server that puts a ConnectionGuard on every connection before handing it on, and turns
// away connections over the limit. Several of them, one on each serving thread, may accept from
// one listening socket and share one budget.
//
// A connection that has sent nothing yet waits in a room of its own (one epoll set for all of
// them) and becomes a QTcpSocket only once it sends something: an open connection that does
// nothing costs the thread no socket notifier and no timer, which with hundreds of them would
// be upkeep on every turn of its event loop. It is closed, quietly, once it has waited the
// request head time-out.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    GuardedTcpServer(const HttpLimits& limits, Clock& clock,
        std::function<qint64()> maxRequestBytes, QObject* parent = nullptr);
    explicit GuardedTcpServer(std::shared_ptr<ConnectionBudget> budget, QObject* parent = nullptr);
    ~GuardedTcpServer() override;

    // Also raises the process's limit of open files as far as the connections need.
    static std::shared_ptr<ConnectionBudget> makeBudget(
        const HttpLimits& limits, Clock& clock, std::function<qint64()> maxRequestBytes);

    int openConnections() const { return m_budget->openConnections; }
    // The limit in force: the configured one, or less where the process may not open that many
    // files.
    int connectionCap() const { return m_budget->connectionCap; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    // Makes the connection a guarded QTcpSocket, its head time-out shortened by what it waited.
    void adopt(int descriptor, qint64 waitedMs);
    void park(int descriptor);
    void onParkedReady();
    void closeOverdue();
    void armOverdueTimer();

    std::shared_ptr<ConnectionBudget> m_budget;
    std::unique_ptr<ClockTimer> m_resumeTimer;
    int m_waitingRoom = -1; // epoll
    QSocketNotifier* m_waitingRoomNotifier = nullptr;
    // Parked connections by descriptor: when they arrived. Arrival order is deadline order.
    std::unordered_map<int, qint64> m_parked;
    struct Arrival {
        int descriptor;
        qint64 atMs;
    };
    std::deque<Arrival> m_arrivals; // may name connections that have left the room since
    std::unique_ptr<ClockTimer> m_overdueTimer;
};

} // namespace service
