#include "service/http/http_io_thread.h"

#include "service/http/api_http_server.h"
#include "service/http/request_dispatcher.h"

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

void HttpIoThread::retire()
{
    if (m_channel)
        m_channel->close();
    quit();
}

void HttpIoThread::run()
{
    // Made here, so that the server, its notifier and its timers belong to this thread and are
    // destroyed on it.
    ApiHttpServer http(m_dispatcher, m_budget, int(m_socket));
    const QString error = http.start();
    // Seen by the starting thread once startServing() returns.
    m_channel = http.replyChannel();
    m_started.set_value(error);
    if (error.isEmpty())
        exec();
}

} // namespace service
