#pragma once

#include "service/http/connection_guard.h"

#include <QTcpServer>
#include <memory>

namespace service {

// A TCP server that puts a ConnectionGuard on every connection before handing it on, and turns
// away connections over the limit. Several of them, one on each serving thread, may accept from
// one listening socket and share one budget.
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
    std::shared_ptr<ConnectionBudget> m_budget;
    std::unique_ptr<ClockTimer> m_resumeTimer;
};

} // namespace service
