// orlinde-service: the program's own HTTP service on loopback, with its data in one SQLite file.
// With "Let devices on this network follow" on (kept in that file, changed from the program),
// the HTTP API, the follow page and the realtime endpoint also listen on the network.
//
//   ORLINDE_SERVICE_PORT  port to listen on (default 8765)
//   ORLINDE_REALTIME_PORT port of the realtime endpoint (default 8766)
//   ORLINDE_STT_PORT      port of the speech-to-text stand-in (default 8767)
//   ORLINDE_STT_ENGINE    "pocketsphinx", the only recogniser (without it the service runs but
//                         refuses transcription sessions, saying why)
//   ORLINDE_SERVICE_DATA  data file (default: <app data folder>/service.db); the installation
//                         secret is the file "installation-secret" beside it
//   ORLINDE_SERVICE_TOKEN_DAYS  days a bearer token lasts after its last use (default 30)
//   ORLINDE_SERVICE_LOG   a file the service writes its log into, kept under 8 MB with the three
//                         files before it beside it ("<file>.1" ...); unset: the standard error

#include "platform/files/private_files.h"
#include "service/local_service.h"
#include "service/log/rotating_log_file.h"
#include "service/store/service_store.h"
#include "service/stt/pocketsphinx_stream.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>

namespace {

constexpr quint16 defaultPort = 8765;
constexpr quint16 defaultRealtimePort = 8766;
constexpr quint16 defaultSttPort = 8767;

// The service never runs the scripted stand-in, which says nothing: a session on it would look
// like a microphone nobody speaks into while it counts the month's hours. Without a recogniser
// the sessions are refused with the reason.
std::optional<service::SttEngine> configuredSttEngine()
{
    const QString text = qEnvironmentVariable("ORLINDE_STT_ENGINE").trimmed().toLower();
    if (!text.isEmpty() && text != QLatin1String("pocketsphinx"))
        return std::nullopt;
    return service::PocketSphinxStream::isAvailable() ? service::SttEngine::pocketSphinx
                                                      : service::SttEngine::none;
}

void fatal(const QString& message)
{
    qCritical().noquote() << QStringLiteral("orlinde-service: %1").arg(message);
}

std::optional<quint16> configuredPort(const char* variable, quint16 fallback)
{
    const QString text = qEnvironmentVariable(variable).trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

std::optional<qint64> configuredTokenLifetimeSecs()
{
    const QString text = qEnvironmentVariable("ORLINDE_SERVICE_TOKEN_DAYS").trimmed();
    if (text.isEmpty())
        return service::ServiceStore::defaultTokenLifetimeSecs;
    bool ok = false;
    const uint days = text.toUInt(&ok);
    if (!ok || days == 0 || days > 3650)
        return std::nullopt;
    return qint64(days) * 24 * 3600;
}

QString configuredDataFile()
{
    const QString path = qEnvironmentVariable("ORLINDE_SERVICE_DATA");
    if (!path.isEmpty())
        return path;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/service.db");
}

// The program signs in to this account, the service's administrator; created once, on the
// first start with a new data file. A file from before there were administrators gets its
// local account promoted, so someone can manage the others.
void ensureLocalAccount(service::ServiceStore& store)
{
    const QString email = QStringLiteral("local@orlinde.local");
    if (const auto existing = store.findUserByEmail(email)) {
        auto admins
            = store.database().statement(QStringLiteral("SELECT 1 FROM users WHERE is_admin = 1"));
        if (!admins.step()) {
            admins = {};
            store.database().execute(
                QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), existing->id);
        }
        return;
    }
    service::NewAccount account;
    account.firstName = QStringLiteral("Local");
    account.lastName = QStringLiteral("User");
    account.email = email;
    account.isAdmin = true;
    store.createAccount(account);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orlinde-service"));

    std::unique_ptr<service::RotatingLogFile> logFile;
    if (const QString logPath = qEnvironmentVariable("ORLINDE_SERVICE_LOG"); !logPath.isEmpty()) {
        logFile = std::make_unique<service::RotatingLogFile>(logPath);
        if (!logFile->isOpen()) {
            std::fprintf(stderr, "orlinde-service: cannot write the log %s: %s\n",
                qUtf8Printable(logPath), qUtf8Printable(logFile->errorString()));
            return 1;
        }
    }
    service::installServiceLog(logFile.get());

    const auto port = configuredPort("ORLINDE_SERVICE_PORT", defaultPort);
    const auto realtimePort = configuredPort("ORLINDE_REALTIME_PORT", defaultRealtimePort);
    const auto sttPort = configuredPort("ORLINDE_STT_PORT", defaultSttPort);
    for (const auto& [value, variable] : {std::pair {port, "ORLINDE_SERVICE_PORT"},
             std::pair {realtimePort, "ORLINDE_REALTIME_PORT"},
             std::pair {sttPort, "ORLINDE_STT_PORT"}}) {
        if (!value) {
            fatal(QStringLiteral("%1 must be a port number from 1 to 65535, not \"%2\"")
                      .arg(QLatin1String(variable), qEnvironmentVariable(variable)));
            return 2;
        }
    }

    const auto sttEngine = configuredSttEngine();
    if (!sttEngine) {
        fatal(QStringLiteral("ORLINDE_STT_ENGINE must be \"pocketsphinx\", not \"%1\"")
                  .arg(qEnvironmentVariable("ORLINDE_STT_ENGINE")));
        return 2;
    }

    const auto tokenLifetimeSecs = configuredTokenLifetimeSecs();
    if (!tokenLifetimeSecs) {
        fatal(QStringLiteral("ORLINDE_SERVICE_TOKEN_DAYS must be a number of days from 1 to 3650, "
                             "not \"%1\"")
                  .arg(qEnvironmentVariable("ORLINDE_SERVICE_TOKEN_DAYS")));
        return 2;
    }

    const QString dataFile = configuredDataFile();
    const QString dataFolder = QFileInfo(dataFile).absolutePath();
    // Owner-only; the service's own folder is narrowed when an older version made it readable,
    // a folder named through the environment only when this creates it.
    const bool ownFolder = qEnvironmentVariableIsEmpty("ORLINDE_SERVICE_DATA");
    if (!makePrivateFolder(dataFolder, ownFolder)) {
        fatal(QStringLiteral("cannot create the data folder %1").arg(dataFolder));
        return 1;
    }

    std::unique_ptr<service::LocalService> localService;
    try {
        service::LocalServiceOptions options;
        options.databasePath = dataFile;
        // Made on the first start; the program on this computer reads it to sign in.
        options.installationSecretPath = dataFolder + QStringLiteral("/installation-secret");
        options.tokenLifetimeSecs = *tokenLifetimeSecs;
        // Building the search index takes seconds; doing it now spares the first search.
        options.prepareBibleIndexAtStart = true;
        options.realtimePort = *realtimePort;
        options.sttPort = *sttPort;
        options.stt.engine = *sttEngine;
        localService = std::make_unique<service::LocalService>(std::move(options));
        ensureLocalAccount(localService->store());
    } catch (const std::exception& error) {
        fatal(QStringLiteral("cannot use the data beside %1: %2")
                  .arg(dataFile, QString::fromUtf8(error.what())));
        return 1;
    }

    const service::ListenResult listening = localService->listen(QHostAddress::LocalHost, *port);
    if (!listening.ok()) {
        fatal(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(*port).arg(listening.error));
        return 1;
    }

    qInfo().noquote() << QStringLiteral("orlinde-service listening on %1, realtime on port %2, "
                                        "speech on port %3 (%4) (data: %5)")
                             .arg(localService->baseUrl())
                             .arg(*realtimePort)
                             .arg(*sttPort)
                             .arg(localService->stt().engineName(), dataFile);
    const QString speechProblem = localService->stt().unavailableReason();
    if (!speechProblem.isEmpty())
        qWarning().noquote() << QStringLiteral(
            "orlinde-service: transcription sessions will be refused: %1")
                                    .arg(speechProblem);
    const int status = app.exec();
    // The summaries of repeated lines are written as the service ends.
    localService.reset();
    service::installServiceLog(nullptr);
    return status;
}
