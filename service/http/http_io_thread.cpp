#include "service/http/http_io_thread.h"

#include "service/http/api_http_server.h"
#include "service/http/guarded_tcp_server.h"

#include <unistd.h>

namespace service {

HttpIoThread::HttpIoThread(RequestDispatcher& dispatcher, std::shared_ptr<ConnectionBudget> budget,
    qintptr listeningSocket)
    : m_dispatcher(dispatcher)
    , m_budget(std::move(budget))
    , m_socket(listeningSocket)
{
    setObjectName(QStringLiteral("http-io"));
}

HttpIoThread::~HttpIoThread()
{
    quit();
    wait();
}

QString HttpIoThread::startServing()
{
    std::future<QString> started = m_started.get_future();
    start();
    return started.get();
}

void HttpIoThread::run()
{
    // Made here, so that the server, its sockets and their timers belong to this thread and
    // are destroyed on it.
    ApiHttpServer http(m_dispatcher);
    auto* tcpServer = new GuardedTcpServer(m_budget);
    if (!tcpServer->setSocketDescriptor(m_socket)) {
        const QString error = tcpServer->errorString();
        delete tcpServer;
        ::close(int(m_socket));
        m_started.set_value(error.isEmpty() ? QStringLiteral("cannot accept") : error);
        return;
    }
    http.bind(tcpServer); // the HTTP server takes it as a child
    m_started.set_value({});
    exec();
}

} // namespace service
