/*
 * Builds the event logger and ties it to the service client. Each failure the client reports goes
 * through the hook to logApiFailure(), which turns it into a "client_error" record. Disposal
 * undoes this in order: first the hook, then the logger.
 */
#include "client_event_logger_provider.h"

#include "core/async/clock.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "platform/state/ref.h"

#include <QPointer>

namespace {

// A failed service call as a telemetry record.
void logApiFailure(ClientEventLogger& logger, const ApiFailure& failure)
{
    OrderedJson::Object metadata {
        {QStringLiteral("endpoint"), failure.endpoint},
        {QStringLiteral("method"), failure.method},
    };
    if (failure.httpStatus)
        metadata.emplace_back(QStringLiteral("http_status"), *failure.httpStatus);
    if (failure.timeoutMs)
        metadata.emplace_back(QStringLiteral("timeout_ms"), *failure.timeoutMs);
    // The failure name "http_timeout" gives the status "timeout"; every other name gives "error".
    const bool timedOut = failure.failureName == QLatin1String("http_timeout");
    logger.log(QStringLiteral("client_error"), std::move(metadata), failure.failureName,
        {.durationMs = failure.durationMs,
            .sessionId = std::nullopt,
            .status = timedOut ? QStringLiteral("timeout") : QStringLiteral("error")});
}

} // namespace

const ObjectProvider<ClientEventLogger> clientEventLoggerProvider {
    "clientEventLoggerProvider", [](Ref& ref) {
        // Watched, not just read: should the client ever go, the logger goes before it.
        ApiClient& client = ref.watch(apiClientProvider);
        auto logger = std::make_unique<ClientEventLogger>(client, ref.read(clockProvider));
        // The hook is stored in the client, which may outlive the logger, so it holds a weak
        // pointer and does nothing once the logger is gone.
        QPointer<ClientEventLogger> weak(logger.get());
        client.setOnFailure([weak](const ApiFailure& failure) {
            if (weak)
                logApiFailure(*weak, failure);
        });
        ref.onDispose([&client, weak] {
            // Removed first, so that a failure during the final flush no longer reaches a logger
            // that is shutting down.
            client.setOnFailure({});
            if (weak)
                weak->dispose();
        });
        return logger;
    }};
