#include "service/local_service.h"

#include "platform/files/secret_file.h"
#include "platform/time/clock.h"
#include "service/admin/event_log.h"
#include "service/api/api_routes.h"
#include "service/http/api_http_server.h"
#include "service/http/connection_budget.h"
#include "service/http/http_io_thread.h"
#include "service/http/request_dispatcher.h"
#include "service/identity/local_identity_provider.h"
#include "service/passage/bible_index_loader.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"
#include "service/sword/sword_library.h"

#include <QDebug>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

namespace service {

namespace {

// 32 bytes of the system's CSPRNG, as text.
QByteArray freshInstallationSecret()
{
    QByteArray bytes(32, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Answered requests wait for a quiet moment to be logged together; no more than this many.
constexpr size_t maxUnloggedRequests = 256;

} // namespace

LocalService::LocalService(LocalServiceOptions options, QObject* parent)
    : QObject(parent)
    , m_store(std::make_unique<ServiceStore>(
          options.databasePath, std::move(options.clock), options.tokenLifetimeSecs))
    , m_identity(std::make_unique<LocalIdentityProvider>(*m_store))
    , m_sword(std::make_unique<SwordLibrary>(options.swordPath))
    , m_bibleIndex(std::make_unique<BibleIndexLoader>(*m_sword, std::move(options.bibleIndexGate)))
    , m_realtime(std::make_unique<RealtimeServer>(*m_store,
          RealtimeOptions {.activityTimeout = options.realtimeActivityTimeout,
              .pongWait = options.realtimePongWait,
              .closeGrace = options.realtimeCloseGrace,
              .clock = options.realtimeClock}))
    , m_events(
          std::make_unique<EventLog>(*m_store, m_realtime.get(), options.telemetry.storedEvents))
    , m_realtimePort(options.realtimePort)
    , m_stt(std::make_unique<LocalSttServer>(*m_store, options.stt))
    , m_sttPort(options.sttPort)
    , m_httpLimits(options.http)
    , m_ioThreadCount(options.timerClock ? 0 : std::max(0, options.http.ioThreads))
{
    if (!options.installationSecretPath.isEmpty()) {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium could not be initialised");
        const SecretFileResult secret
            = readOrCreateSecretFile(options.installationSecretPath, freshInstallationSecret());
        if (!secret.ok())
            throw std::runtime_error(
                "the installation secret cannot be used: " + secret.error.toStdString());
        m_identity->setInstallationSecret(secret.secret);
        m_installationSecretPath = options.installationSecretPath;
    }
    m_context.store = m_store.get();
    m_context.identity = m_identity.get();
    m_context.sword = m_sword.get();
    m_context.bibleIndex = m_bibleIndex.get();
    if (options.prepareBibleIndexAtStart)
        m_bibleIndex->start();
    m_context.clock = options.timerClock ? options.timerClock : &systemClock();
    m_passwords
        = std::make_unique<PasswordSignIn>(*m_store, *m_context.clock, options.passwordHashCost);
    m_context.passwords = m_passwords.get();
    m_context.telemetry = options.telemetry;
    m_context.realtime = m_realtime.get();
    m_context.events = m_events.get();
    m_context.stt = m_stt.get();
    m_router.setMaxBodyBytes(options.maxBodyBytes);
    m_router.setTokenResolver(
        [store = m_store.get()](QStringView token) { return store->findToken(token); });
    registerApiRoutes(m_router, m_context);
    // Writing each answered request on its own would cost a crowd of clients a transaction
    // each; they are logged together once no request waits.
    m_router.setHandledObserver([this](const HandledRequest& request) {
        m_unloggedRequests.push_back(request);
        if (m_unloggedRequests.size() >= maxUnloggedRequests)
            logHandledRequests();
    });
    m_dispatcher = std::make_unique<RequestDispatcher>(m_router);
    m_dispatcher->setIdleHandler([this] { logHandledRequests(); });
}

LocalService::~LocalService()
{
    // The serving threads end first, so that nothing they still post finds the dispatcher gone.
    m_dispatcher->stopReplies();
    m_ioThreads.clear();
    m_http.reset();
    logHandledRequests();
}

void LocalService::logHandledRequests()
{
    if (m_unloggedRequests.empty())
        return;
    std::vector<HandledRequest> requests = std::exchange(m_unloggedRequests, {});
    m_unloggedRequests.reserve(std::min(requests.size(), maxUnloggedRequests));
    try {
        m_events->recordRequests(requests);
    } catch (const std::exception& error) {
        // The replies are out; a log that cannot be written must not take the service down.
        qWarning().noquote() << "orlinde-service: the request log could not be written:"
                             << error.what();
    }
}

ListenResult LocalService::listen(const QHostAddress& address, quint16 port)
{
    if (m_port != 0)
        return ListenResult {
            .port = 0, .error = QStringLiteral("already listening on %1").arg(m_port)};

    m_connectionBudget = ConnectionBudget::make(m_httpLimits, *m_context.clock,
        [router = &m_router] { return router->largestBodyLimit(); });
    // A burst of clients connecting at once waits in the queue instead of being dropped.
    ListeningSocket listening
        = ListeningSocket::open(address, port, std::min(m_connectionBudget->connectionCap, 4096));
    if (listening.descriptor < 0)
        return ListenResult {.port = 0, .error = listening.error};
    auto closeListening = [&listening] {
        if (listening.descriptor >= 0)
            ::close(std::exchange(listening.descriptor, -1));
    };
    if (!m_realtime->listen(address, m_realtimePort)) {
        closeListening();
        return ListenResult {.port = 0,
            .error = QStringLiteral("realtime port %1: %2")
                         .arg(m_realtimePort)
                         .arg(m_realtime->errorString())};
    }

    m_stt->setConnectionBudget(m_connectionBudget);
    if (!m_stt->listen(address, m_sttPort)) {
        closeListening();
        m_realtime->close();
        return ListenResult {.port = 0,
            .error = QStringLiteral("speech port %1: %2").arg(m_sttPort).arg(m_stt->errorString())};
    }

    const quint16 boundPort = listening.port;
    if (m_ioThreadCount == 0) {
        m_http = std::make_unique<ApiHttpServer>(
            *m_dispatcher, m_connectionBudget, std::exchange(listening.descriptor, -1));
        if (const QString error = m_http->start(); !error.isEmpty()) {
            m_http.reset();
            m_realtime->close();
            m_stt->close();
            return ListenResult {.port = 0, .error = error};
        }
    } else {
        // Each thread accepts from its own descriptor of the one listening socket, which lives
        // on until the last of them is closed.
        for (int i = 0; i < m_ioThreadCount; ++i) {
            const int descriptor = ::fcntl(listening.descriptor, F_DUPFD_CLOEXEC, 0);
            QString error
                = descriptor < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QString();
            if (descriptor >= 0) {
                auto thread
                    = std::make_unique<HttpIoThread>(*m_dispatcher, m_connectionBudget, descriptor);
                error = thread->startServing();
                if (error.isEmpty())
                    m_ioThreads.push_back(std::move(thread));
            }
            if (!error.isEmpty()) {
                m_ioThreads.clear();
                closeListening();
                m_realtime->close();
                m_stt->close();
                return ListenResult {.port = 0, .error = error};
            }
        }
        closeListening();
    }
    m_port = boundPort;
    m_address = address;

    // The service's own pages, under any name of the loopback address.
    const QByteArray portText = QByteArray::number(m_port);
    m_router.setAllowedOrigins({baseUrl().toLower().toUtf8(), "http://127.0.0.1:" + portText,
        "http://localhost:" + portText, "http://[::1]:" + portText});
    return ListenResult {.port = m_port, .error = {}};
}

int LocalService::openConnections() const
{
    return m_connectionBudget ? m_connectionBudget->openConnections.load() : 0;
}

QString LocalService::sttBaseUrl() const
{
    if (!m_port)
        return {};
    QString base = baseUrl();
    base.replace(0, 4, QStringLiteral("ws"));
    return base.left(base.lastIndexOf(QLatin1Char(':'))) + QLatin1Char(':')
        + QString::number(m_stt->port());
}

QString LocalService::baseUrl() const
{
    if (!m_port)
        return {};
    QString host;
    if (m_address == QHostAddress::LocalHost || m_address == QHostAddress::Any
        || m_address == QHostAddress::AnyIPv4)
        host = QStringLiteral("127.0.0.1");
    else if (m_address == QHostAddress::LocalHostIPv6 || m_address == QHostAddress::AnyIPv6)
        host = QStringLiteral("[::1]");
    else if (m_address.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + m_address.toString() + QLatin1Char(']');
    else
        host = m_address.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(m_port);
}

} // namespace service
