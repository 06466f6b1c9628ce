#include "service/local_service.h"

#include "platform/files/secret_file.h"
#include "platform/time/clock.h"
#include "service/admin/event_log.h"
#include "service/api/api_routes.h"
#include "service/follow/device_pairing.h"
#include "service/http/api_http_server.h"
#include "service/http/client_source.h"
#include "service/http/connection_budget.h"
#include "service/http/http_io_thread.h"
#include "service/http/request_dispatcher.h"
#include "service/http/static_files.h"
#include "service/identity/local_identity_provider.h"
#include "service/log/repeated_lines.h"
#include "service/passage/bible_index_loader.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"
#include "service/sword/sword_library.h"

#include <QDebug>
#include <QNetworkInterface>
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
    , m_repeatedLines(
          std::make_unique<RepeatedLines>(options.timerClock ? *options.timerClock : systemClock()))
    , m_store(std::make_unique<ServiceStore>(
          options.databasePath, std::move(options.clock), options.tokenLifetimeSecs))
    , m_identity(std::make_unique<LocalIdentityProvider>(*m_store))
    , m_sword(std::make_unique<SwordLibrary>(options.swordPath))
    , m_bibleIndex(std::make_unique<BibleIndexLoader>(*m_sword, std::move(options.bibleIndexGate)))
    , m_realtime(std::make_unique<RealtimeServer>(*m_store,
          RealtimeOptions {.activityTimeout = options.realtimeActivityTimeout,
              .pongWait = options.realtimePongWait,
              .closeGrace = options.realtimeCloseGrace,
              .clock = options.realtimeClock,
              .maxConnectionsPerUser = options.realtimeConnectionsPerUser}))
    , m_events(std::make_unique<EventLog>(
          *m_store, m_realtime.get(), options.telemetry.storedEvents, options.telemetry.sharedLog))
    , m_realtimePort(options.realtimePort)
    , m_stt(std::make_unique<LocalSttServer>(*m_store, options.stt))
    , m_sttPort(options.sttPort)
    , m_httpLimits(options.http)
    , m_connectionSourceOf(options.connectionSourceOf)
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
    m_pairing = std::make_unique<DevicePairing>(*m_context.clock);
    m_context.pairing = m_pairing.get();
    m_context.networkFollow = this;
    m_context.repeatedLines = m_repeatedLines.get();
    m_context.sourceOf
        = options.connectionSourceOf ? options.connectionSourceOf : std::function(clientSourceOf);
    m_events->setSourceOf(m_context.sourceOf);
    m_store->database().executeScript(QStringLiteral(R"(
        CREATE TABLE IF NOT EXISTS network_follow (
            id INTEGER PRIMARY KEY CHECK (id = 1),
            enabled INTEGER NOT NULL DEFAULT 0,
            listen_address TEXT NOT NULL DEFAULT ''
        );
    )"));
    m_router.setMaxBodyBytes(options.maxBodyBytes);
    m_router.setUploadAllowance(
        std::make_shared<UploadAllowance>(options.deviceUploads, *m_context.clock),
        options.connectionSourceOf, [this](const QString& source, int retryAfterSeconds) {
            // The connections are told before their next body is read.
            if (m_connectionBudget)
                m_connectionBudget->refuseUploadsFrom(
                    source, m_context.clock->steadyMs() + qint64(retryAfterSeconds) * 1000);
        });
    m_router.setRepeatedLines(m_repeatedLines.get());
    m_deviceWork = std::make_shared<DeviceWork>(options.deviceWork, *m_context.clock);
    m_deviceWork->setEntryRoutes(
        [router = &m_router](std::optional<HttpMethod> method, const QString& path) {
            return router->isEntry(method, path);
        });
    // A device's requests with a token the service knows are served as the operator's are, the
    // tokens of phones paired before this start with them.
    m_store->setTokenIssuedObserver(
        [work = m_deviceWork](QStringView token) { work->vouch(token); });
    for (const QByteArray& stored : m_store->newestTokenHashes(4096))
        m_deviceWork->vouchStored(stored);
    // A paired phone coming back brings its token with its realtime handshake. Looked up only
    // when vouched for: a made-up one costs no look-up, and a revoked one is forgotten here.
    m_realtime->setKnownToken([store = m_store.get(), work = m_deviceWork](QStringView token) {
        if (!work->vouchedFor(token))
            return false;
        const std::optional<TokenOwner> owner = store->findToken(token);
        if (!owner || owner->isBlocked) {
            work->forget(token);
            return false;
        }
        return true;
    });
    m_router.setTokenResolver([store = m_store.get(), work = m_deviceWork](QStringView token) {
        std::optional<TokenOwner> owner = store->findToken(token);
        if (owner)
            work->vouch(token);
        else
            work->forget(token);
        return owner;
    });
    registerApiRoutes(m_router, m_context);
    // Writing each answered request on its own would cost a crowd of clients a transaction
    // each; they are logged together once no request waits.
    m_router.setHandledObserver([this](const HandledRequest& request) {
        m_unloggedRequests.push_back(request);
        if (m_unloggedRequests.size() >= maxUnloggedRequests)
            logHandledRequests();
    });
    m_dispatcher = std::make_unique<RequestDispatcher>(m_router);
    m_dispatcher->setDeviceWork(m_deviceWork);
    m_dispatcher->setWorkCost(options.deviceWorkCost);
    m_dispatcher->setIdleHandler([this] { logHandledRequests(); });
}

LocalService::~LocalService()
{
    // The serving threads end first, so that nothing they still post finds the dispatcher gone.
    m_dispatcher->stopReplies();
    m_networkServers.clear();
    m_retiredServers.clear();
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
        m_repeatedLines->write(QStringLiteral("orlinde-service: the request log could not be "
                                              "written: %1")
                                   .arg(QString::fromUtf8(error.what())));
    }
}

ListenResult LocalService::listen(const QHostAddress& address, quint16 port)
{
    if (m_port != 0)
        return ListenResult {
            .port = 0, .error = QStringLiteral("already listening on %1").arg(m_port)};

    m_connectionBudget = ConnectionBudget::make(m_httpLimits, *m_context.clock,
        [router = &m_router] { return router->largestBodyLimit(); });
    m_connectionBudget->sourceOf = m_connectionSourceOf;
    m_connectionBudget->work = m_deviceWork;
    m_connectionBudget->staticFiles = StaticFiles::fromResources(
        QStringLiteral(":/web"), QStringLiteral("/web/"), QStringLiteral("index.html"));
    // The serving threads end before the pairing goes (see the destructor).
    m_connectionBudget->screenEntry = [router = &m_router, pairing = m_pairing.get()](
                                          ApiRequest& request, const QString& address) {
        return screenPairingPost(*router, *pairing, request, address);
    };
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
    m_realtime->setConnectionBudget(m_connectionBudget);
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

    updateAllowedOrigins();
    if (const NetworkFollowSettings stored = networkFollowSettings(); stored.enabled) {
        // Loopback serves anyway; the setting can be changed from the program.
        if (const QString error = applyNetworkFollow(stored); !error.isEmpty())
            qWarning().noquote() << "orlinde-service: not listening on the network:" << error;
    }
    return ListenResult {.port = m_port, .error = {}};
}

namespace {

QString hostOfAddress(const QHostAddress& address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QLatin1Char('[') + address.toString() + QLatin1Char(']');
    return address.toString();
}

// Every address of this machine a device on its network could reach it by.
QList<QHostAddress> machineNetworkAddresses()
{
    QList<QHostAddress> found;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        // Link-local IPv6 addresses need an interface named with them: phones use the others.
        if (address.isLoopback() || address.isNull() || address.isLinkLocal()
            || address.isMulticast())
            continue;
        found.append(address);
    }
    // IPv4 first: what a phone most likely types or scans.
    std::stable_sort(found.begin(), found.end(), [](const QHostAddress& a, const QHostAddress& b) {
        return a.protocol() == QAbstractSocket::IPv4Protocol
            && b.protocol() != QAbstractSocket::IPv4Protocol;
    });
    return found;
}

} // namespace

void LocalService::updateAllowedOrigins()
{
    const QByteArray portText = QByteArray::number(m_port);
    QList<QByteArray> origins {baseUrl().toLower().toUtf8(), "http://127.0.0.1:" + portText,
        "http://localhost:" + portText, "http://[::1]:" + portText};
    for (const QHostAddress& address : std::as_const(m_networkAddresses))
        origins.append("http://" + hostOfAddress(address).toLower().toUtf8() + ":" + portText);
    m_router.setAllowedOrigins(std::move(origins));
    m_identity->setNetworkPages(m_networkAddresses, m_port);
}

NetworkFollowSettings LocalService::networkFollowSettings() const
{
    auto row = m_store->database().statement(
        QStringLiteral("SELECT enabled, listen_address FROM network_follow WHERE id = 1"));
    if (!row.step())
        return {};
    return NetworkFollowSettings {
        .enabled = row.columnInt64(0) != 0, .listenAddress = row.columnText(1)};
}

QString LocalService::applyNetworkFollow(const NetworkFollowSettings& wanted)
{
    if (m_port == 0)
        return QStringLiteral("The service is not listening yet.");
    const QString addressText = wanted.listenAddress.trimmed();
    QHostAddress chosen;
    if (!addressText.isEmpty() && !chosen.setAddress(addressText))
        return QStringLiteral("\"%1\" is not an IP address.").arg(addressText);
    if (!addressText.isEmpty() && (chosen.isMulticast() || chosen.isBroadcast()))
        return QStringLiteral("%1 is not an address of this computer.").arg(addressText);

    const bool everyAddress = addressText.isEmpty() || chosen == QHostAddress::Any
        || chosen == QHostAddress::AnyIPv4 || chosen == QHostAddress::AnyIPv6;
    QList<QHostAddress> addresses;
    if (wanted.enabled) {
        // Each address on its own: a wildcard socket would clash with the loopback one.
        if (everyAddress)
            addresses = machineNetworkAddresses();
        else if (chosen != m_address)
            addresses = {chosen};
    }

    // New addresses open first, so that one that cannot be had changes nothing.
    QString error;
    for (const QHostAddress& address : std::as_const(addresses)) {
        if (m_networkAddresses.contains(address))
            continue;
        const QString failed = listenOnNetwork(address);
        if (failed.isEmpty())
            continue;
        if (!everyAddress) {
            error = failed;
            break;
        }
        qWarning().noquote() << "orlinde-service: not listening on" << failed;
    }
    // What is no longer wanted closes.
    for (qsizetype i = m_networkAddresses.size() - 1; error.isEmpty() && i >= 0; --i) {
        if (!addresses.contains(m_networkAddresses[i]))
            closeNetworkListener(i);
    }
    updateAllowedOrigins();
    if (!error.isEmpty())
        return error;
    m_store->database().execute(
        QStringLiteral("INSERT INTO network_follow (id, enabled, listen_address) VALUES (1, ?, ?) "
                       "ON CONFLICT (id) DO UPDATE SET enabled = excluded.enabled, "
                       "listen_address = excluded.listen_address"),
        wanted.enabled, addressText);
    return {};
}

QString LocalService::listenOnNetwork(const QHostAddress& address)
{
    ListeningSocket listening
        = ListeningSocket::open(address, m_port, std::min(m_connectionBudget->connectionCap, 4096));
    if (listening.descriptor < 0)
        return QStringLiteral("%1: %2").arg(address.toString(), listening.error);
    if (!m_realtime->listenAlso(address)) {
        ::close(listening.descriptor);
        return QStringLiteral("%1, realtime port: %2")
            .arg(address.toString(), m_realtime->errorString());
    }
    QString error;
    std::vector<std::unique_ptr<QObject>> serving;
    if (m_ioThreadCount == 0) {
        auto server = std::make_unique<ApiHttpServer>(
            *m_dispatcher, m_connectionBudget, std::exchange(listening.descriptor, -1));
        error = server->start();
        serving.push_back(std::move(server));
    } else {
        // As many threads as loopback has: one alone would owe a phone its turn after the
        // turns of a whole crowd's connections (each has a descriptor of its own of the one
        // listening socket).
        for (int i = 0; i < m_ioThreadCount && error.isEmpty(); ++i) {
            const int descriptor = ::fcntl(listening.descriptor, F_DUPFD_CLOEXEC, 0);
            if (descriptor < 0) {
                error = QString::fromLocal8Bit(std::strerror(errno));
                break;
            }
            auto thread
                = std::make_unique<HttpIoThread>(*m_dispatcher, m_connectionBudget, descriptor);
            error = thread->startServing();
            serving.push_back(std::move(thread));
        }
        ::close(std::exchange(listening.descriptor, -1));
    }
    if (!error.isEmpty()) {
        serving.clear();
        m_realtime->closeOtherAddress(address);
        return QStringLiteral("%1: %2").arg(address.toString(), error);
    }
    m_networkServers.push_back(std::move(serving));
    m_networkAddresses.append(address);
    return {};
}

void LocalService::closeNetworkListener(qsizetype index)
{
    m_realtime->closeOtherAddress(m_networkAddresses.takeAt(index));
    // What its connections asked may still be waiting, running or awaited here (a look-up
    // waiting for the Bible index, a sign-in being checked, a stranger's deferred request): from
    // now on none of it reaches those servers, whose threads stop serving at once.
    for (const std::unique_ptr<QObject>& server : m_networkServers[size_t(index)]) {
        if (auto* thread = qobject_cast<HttpIoThread*>(server.get()))
            thread->retire();
        else if (auto* http = qobject_cast<ApiHttpServer*>(server.get());
                 http && http->replyChannel())
            http->replyChannel()->close();
    }
    // The request that asked for this may have come in through that server, which is still up
    // the stack: it goes once control is back in the event loop (a thread is joined then).
    m_retiredServers.push_back(std::move(m_networkServers[size_t(index)]));
    m_networkServers.erase(m_networkServers.begin() + index);
    QMetaObject::invokeMethod(
        this, [this] { m_retiredServers.clear(); }, Qt::QueuedConnection);
}

QStringList LocalService::followBaseUrls() const
{
    QStringList urls;
    for (const QHostAddress& address : m_networkAddresses)
        urls.append(QStringLiteral("http://%1:%2").arg(hostOfAddress(address)).arg(m_port));
    if (urls.isEmpty() && m_port != 0)
        urls.append(baseUrl());
    return urls;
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
