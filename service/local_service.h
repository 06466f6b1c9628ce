#pragma once

#include "service/api/api_router.h"
#include "service/api/service_context.h"
#include "service/follow/network_follow.h"
#include "service/http/device_work.h"
#include "service/http/http_limits.h"
#include "service/identity/password_sign_in.h"
#include "service/stt/local_stt_server.h"

#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class Clock;

namespace service {

class ApiHttpServer;
class BibleIndexLoader;
class DevicePairing;
class EventLog;
class HttpIoThread;
class RequestDispatcher;
class RepeatedLines;
struct ConnectionBudget;
class LocalIdentityProvider;
class RealtimeServer;
class ServiceStore;
class SwordLibrary;

struct LocalServiceOptions {
    QString databasePath; // empty: in memory
    qint64 maxBodyBytes = ApiRouter::defaultMaxBodyBytes;
    std::function<QDateTime()> clock; // empty: the system clock
    QString swordPath; // folder of SWORD modules; empty: the system's installation
    // The installation secret with which the program on this computer signs in: read from this
    // file, or made there on the first start (owner-only). Empty: no secret is taken. A file
    // that others can read makes the service refuse to start.
    QString installationSecretPath;
    PasswordHashCost passwordHashCost;
    // How long a bearer token lasts after its last use.
    qint64 tokenLifetimeSecs = 30 * 24 * 3600; // ServiceStore::defaultTokenLifetimeSecs
    // The executable gets the Bible index ready at start; a service started in-process (tests)
    // does so on the first request that needs it. Either way it loads on a worker thread.
    bool prepareBibleIndexAtStart = false;
    // Runs on that worker before the index is loaded; tests hold the load back with it.
    std::function<void()> bibleIndexGate;
    HttpLimits http;
    // The address a connection is seen to come from (ConnectionBudget::sourceOf); null: its
    // peer address. Tests and benchmarks have a second loopback address stand in for a device
    // on the network.
    std::function<QString(const QString& peerAddress)> connectionSourceOf;
    TelemetryLimits telemetry;
    // What devices on the network without an account may upload to the routes.
    DeviceUploadLimits deviceUploads;
    // What they may have the service's thread do, on every door they reach.
    DeviceWorkLimits deviceWork;
    // What a request of theirs is settled at, from what it was measured to cost the thread (µs);
    // null: as measured. Tests choose the costs, so that no verdict hangs on the machine's speed.
    std::function<qint64(const QString& path, qint64 measuredUs)> deviceWorkCost;
    // Connection time-outs and rate limits; null: the system clock. An injected clock fires its
    // timers on the thread that moves it, so with one the service serves its connections on its
    // own thread (as if `http.ioThreads` were 0).
    Clock* timerClock = nullptr;
    // The realtime endpoint's own port (0: any free one), its activity time-out told to the
    // clients, how long a pinged connection has to answer and how long a connection it closes
    // has to go; its timers run on realtimeClock (null: the system clock).
    quint16 realtimePort = 0;
    std::chrono::seconds realtimeActivityTimeout {30};
    std::chrono::milliseconds realtimePongWait {30000};
    std::chrono::milliseconds realtimeCloseGrace {10000};
    Clock* realtimeClock = nullptr;
    // Realtime connections one user's signatures may hold at once (RealtimeOptions).
    int realtimeConnectionsPerUser = 250;
    // The speech-to-text stand-in's own port (0: any free one) and how it recognises.
    quint16 sttPort = 0;
    LocalSttOptions stt;
};

struct ListenResult {
    quint16 port = 0;
    QString error;
    bool ok() const { return port != 0; }
};

// The local service: the HTTP API under /api/v1/ over an SQLite store. The executable runs one;
// tests start one in-process on a free loopback port.
//
// Connections are read, written and guarded on a few threads of their own (HttpLimits), which
// share one listening socket, and as many for each network address; every route runs on the
// service's own thread, where its store, event log and realtime server live.
//
// The realtime endpoint (Pusher protocol 7) runs on a QWebSocketServer of its own port, owned
// here beside the HTTP server (which answers WebSocket upgrades 404); the speech-to-text
// stand-in (LocalSttServer) does the same on a third port.
//
// Devices on the church's network reach the HTTP API, the follow page and the realtime endpoint
// only when the network follow setting says so (NetworkFollow); they listen on those addresses
// besides the one given to listen().
class LocalService : public QObject, public NetworkFollow {
    Q_OBJECT
public:
    // Opens (or creates) the store; throws SqlError when the data file cannot be used, and
    // std::runtime_error when the installation secret cannot be (see the options).
    explicit LocalService(LocalServiceOptions options = {}, QObject* parent = nullptr);
    ~LocalService() override;

    // Port 0 takes any free port. Returns the bound port, or the reason it failed. The realtime
    // endpoint starts on the same address, on the options' realtime port.
    ListenResult listen(const QHostAddress& address, quint16 port = 0);
    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // Client connections open now.
    int openConnections() const;
    // What the HTTP connections share, whichever thread serves them (what they hold among it);
    // null before listen().
    const ConnectionBudget* connectionBudget() const { return m_connectionBudget.get(); }
    // "http://127.0.0.1:<port>" for a loopback or wildcard address; empty before listen().
    QString baseUrl() const;

    ServiceStore& store() { return *m_store; }
    SwordLibrary& sword() { return *m_sword; }
    BibleIndexLoader& bibleIndex() { return *m_bibleIndex; }
    ApiRouter& router() { return m_router; }
    ServiceContext& context() { return m_context; }
    LocalIdentityProvider& identityProvider() { return *m_identity; }
    PasswordSignIn& passwords() { return *m_passwords; }
    // The installation secret's file; empty when the service takes none.
    const QString& installationSecretPath() const { return m_installationSecretPath; }
    RealtimeServer& realtime() { return *m_realtime; }
    LocalSttServer& stt() { return *m_stt; }
    // "ws://127.0.0.1:<port>" of the speech stand-in; empty before listen().
    QString sttBaseUrl() const;
    EventLog& events() { return *m_events; }
    DevicePairing& pairing() { return *m_pairing; }

    NetworkFollowSettings networkFollowSettings() const override;
    QString applyNetworkFollow(const NetworkFollowSettings& settings) override;
    QList<QHostAddress> networkAddresses() const override { return m_networkAddresses; }
    QStringList followBaseUrls() const override;

private:
    // Opens the HTTP and realtime listeners of one network address, on the ports in use.
    QString listenOnNetwork(const QHostAddress& address);
    void closeNetworkListener(qsizetype index);
    // The service's own pages, under any name of the loopback address and every network
    // address listened on.
    void updateAllowedOrigins();

    // Writes the answered requests gathered since the last time to the event log, in one go.
    void logHandledRequests();

    // First in, last out: whatever ends later may still have a line for it.
    std::unique_ptr<RepeatedLines> m_repeatedLines;
    std::unique_ptr<ServiceStore> m_store;
    std::unique_ptr<LocalIdentityProvider> m_identity;
    std::unique_ptr<PasswordSignIn> m_passwords;
    QString m_installationSecretPath;
    std::unique_ptr<SwordLibrary> m_sword;
    std::unique_ptr<BibleIndexLoader> m_bibleIndex;
    std::unique_ptr<RealtimeServer> m_realtime;
    std::unique_ptr<EventLog> m_events;
    quint16 m_realtimePort = 0;
    std::unique_ptr<LocalSttServer> m_stt;
    quint16 m_sttPort = 0;
    ServiceContext m_context;
    ApiRouter m_router;
    HttpLimits m_httpLimits;
    std::function<QString(const QString&)> m_connectionSourceOf;
    int m_ioThreadCount = 0;
    std::vector<HandledRequest> m_unloggedRequests;
    std::unique_ptr<RequestDispatcher> m_dispatcher;
    std::shared_ptr<ConnectionBudget> m_connectionBudget;
    std::shared_ptr<DeviceWork> m_deviceWork;
    // Declared after the dispatcher: they end first.
    std::vector<std::unique_ptr<HttpIoThread>> m_ioThreads;
    std::unique_ptr<ApiHttpServer> m_http; // serving on this thread; its connections go first
    // The network addresses' servers (an ApiHttpServer, or HttpIoThreads), one set per address.
    std::vector<std::vector<std::unique_ptr<QObject>>> m_networkServers;
    std::vector<std::vector<std::unique_ptr<QObject>>> m_retiredServers;
    QList<QHostAddress> m_networkAddresses;
    std::unique_ptr<DevicePairing> m_pairing;
    QHostAddress m_address;
    quint16 m_port = 0;
};

} // namespace service
