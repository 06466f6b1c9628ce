/*
 * Builds the realtime client from settings fetched from the service. buildRealtimeClient()
 * requests the configuration, readRealtimeConfig() checks it, and the resulting ReverbClient gets
 * two callbacks: one that authorizes a channel through the API client and one that records
 * abnormal closes as telemetry. Both callbacks hold weak pointers, so the client may outlive the
 * services they use. The provider at the end pairs this build step with the one that closes the
 * client.
 */
#include "realtime_client.h"

#include "core/async/clock.h"
#include "core/json/ordered_json.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/client_event_logger.h"
#include "core/services/client_event_logger_provider.h"
#include "core/services/realtime/realtime_errors.h"
#include "platform/diagnostics/uncaught_errors.h"

#include <QPointer>
#include <cmath>

namespace {

constexpr auto kConfigPath = "/api/v1/config/realtime";
constexpr auto kAuthPath = "/api/v1/broadcasting/auth";
constexpr int kDefaultPort = 443;

int readPort(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = std::trunc(value.toDouble());
        // Range-checked before the conversion: a huge or non-finite number is no port.
        if (std::isfinite(number) && number >= 0 && number <= 65535)
            return int(number);
        return kDefaultPort;
    }
    if (value.isString()) {
        bool ok = false;
        const int port = value.toString().trimmed().toInt(&ok);
        if (ok && port >= 0 && port <= 65535)
            return port;
    }
    return kDefaultPort;
}

// Asks the service to sign a socket's access to a channel and returns the signature text. A client
// that is gone or a reply without text under "auth" ends the task with RealtimeStateError.
QCoro::Task<QString> authorize(QPointer<ApiClient> api, QString socketId, QString channel)
{
    if (!api)
        throw RealtimeStateError("the service client is gone");
    const OrderedJson body = OrderedJson::object(
        {{QStringLiteral("socket_id"), socketId}, {QStringLiteral("channel_name"), channel}});
    QCoro::Task<QJsonObject> request = api->postOrdered(QString::fromLatin1(kAuthPath), body);
    const QJsonObject reply = co_await std::move(request);
    const QJsonValue auth = reply.value(u"auth");
    if (!auth.isString())
        throw RealtimeStateError(R"(Realtime auth response missing "auth" field)");
    co_return auth.toString();
}

void logAbnormalClose(QPointer<ClientEventLogger> logger, const QString& reason)
{
    try {
        if (!logger)
            return;
        logger->log(QStringLiteral("client_error"),
            {{QStringLiteral("service"), "reverb"},
                {QStringLiteral("reason"), realtime_detail::abnormalCloseReason(reason)}},
            QStringLiteral("ws_disconnect_abnormal"), {.status = QStringLiteral("error")});
    } catch (...) {
        // Telemetry is best effort; a socket end goes on being handled without it.
        UncaughtErrors::logSwallowed("[realtime] logging an abnormal close");
    }
}

QCoro::Task<std::shared_ptr<ReverbClient>> buildRealtimeClient(Ref& ref)
{
    // Taken before the wait: the Ref goes with the holder, which sign-out may dispose meanwhile.
    QPointer<ApiClient> api(&ref.read(apiClientProvider));
    QPointer<ClientEventLogger> logger(&ref.read(clientEventLoggerProvider));
    Clock& clock = ref.read(clockProvider);

    QCoro::Task<QJsonObject> request = api->get(QString::fromLatin1(kConfigPath));
    // From here on only the local copies are used, not the Ref.
    const QJsonObject reply = co_await std::move(request);
    // Throws when the key or host is unusable, so the build fails before any client is created.
    ReverbConfig config = readRealtimeConfig(reply);
    co_return std::make_shared<ReverbClient>(
        std::move(config),
        [api](QString socketId, QString channel) {
            return authorize(api, std::move(socketId), std::move(channel));
        },
        [logger](const QString& reason) { logAbnormalClose(logger, reason); }, clock);
}

// Closes explicitly, since other holders of the shared pointer can keep the object alive after the
// provider lets go. The pointer must not be null.
void closeRealtimeClient(std::shared_ptr<ReverbClient>& client)
{
    client->close();
}

} // namespace

ReverbConfig readRealtimeConfig(const QJsonObject& reply)
{
    const QJsonValue key = reply.value(u"key");
    const QJsonValue host = reply.value(u"host");
    // Key and host have no usable default, so a missing or non-text value is an error, though
    // empty text passes. Port and scheme fall back to 443 and "https".
    if (!key.isString())
        throw RealtimeConfigError(R"(realtime configuration: "key" is not text)");
    if (!host.isString())
        throw RealtimeConfigError(R"(realtime configuration: "host" is not text)");
    const QJsonValue scheme = reply.value(u"scheme");
    return ReverbConfig {
        .key = key.toString(),
        .host = host.toString(),
        .port = readPort(reply.value(u"port")),
        .scheme = scheme.isString() ? scheme.toString() : QStringLiteral("https"),
    };
}

QString realtime_detail::abnormalCloseReason(const QString& reason)
{
    // Limits what a record carries: a reason of 250 characters is cut to its first 200, a shorter
    // one is unchanged.
    return reason.left(200);
}

const AsyncProvider<std::shared_ptr<ReverbClient>> realtimeClientProvider {
    "realtimeClientProvider", asyncRecipe(&buildRealtimeClient, &closeRealtimeClient)};
