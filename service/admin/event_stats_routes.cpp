// The events dashboard's three aggregates of the event log: statistics per group, volume and
// failures over time, and the detection latency. They only read the log.

#include "platform/sqlite/sql_connection.h"
#include "service/admin/event_aggregates.h"
#include "service/admin/event_stats.h"
#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/store/service_store.h"

#include <QDebug>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThreadPool>
#include <exception>
#include <memory>

namespace service {

namespace {

QString rangeOf(const ApiRequest& request)
{
    const QString range = request.query.queryItemValue(QStringLiteral("range"));
    if (!event_range::rangeSeconds(range))
        throwInvalid(QStringLiteral("range"),
            QStringLiteral("The range must be one of 10m, 30m, 1h, 3h, 6h, 24h, 1w, 1m or all."));
    return range;
}

// The window of a range code ending now; "all" starts at the oldest logged event.
struct Window {
    qint64 fromMs = 0;
    qint64 toMs = 0;
    qint64 bucketMs = 0;
};

Window windowOf(ServiceStore& store, const QString& range)
{
    Window window;
    window.toMs = store.now().toMSecsSinceEpoch();
    const qint64 span = *event_range::rangeSeconds(range);
    if (span > 0) {
        window.fromMs = window.toMs - span * 1000;
    } else {
        window.fromMs
            = std::min(event_stats::oldestMs(store.database()).value_or(window.toMs), window.toMs);
    }
    window.bucketMs
        = event_range::bucketSeconds(std::max<qint64>(1, (window.toMs - window.fromMs) / 1000))
        * 1000;
    return window;
}

} // namespace

void registerAdminEventStatsRoutes(ApiRouter& router, ServiceContext& context)
{
    ServiceStore* store = context.store;
    const qint64 keep = context.telemetry.storedEvents;
    // Kept between requests: each reads only what was logged (or trimmed) since the last.
    const auto aggregates = std::make_shared<EventAggregates>(keep);
    context.eventAggregates = aggregates;
    // Rows the service logs while it runs join the copy as they are stored.
    try {
        EventAggregates::follow(aggregates, store->database());
    } catch (const std::exception& error) {
        // The requests read what was logged since the last one themselves.
        qWarning().noquote() << "orlinde-service: the event log's copy does not follow its rows:"
                             << error.what();
    }
    // A year of events takes seconds to read whole: read beside the requests from the start,
    // through a reading connection of its own, so the dashboard's first request does not wait.
    const QString path = store->database().path();
    if (!path.isEmpty() && path != QLatin1String(":memory:")) {
        QThreadPool::globalInstance()->start([aggregates, path] {
            try {
                SqlConnection db = SqlConnection::openReadOnly(path);
                aggregates->warm(db);
            } catch (const std::exception& error) {
                // The first request reads the log itself.
                qWarning().noquote()
                    << "orlinde-service: the event log was not read ahead:" << error.what();
            }
        });
    }

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/admin/events/stats"), RouteAuth::Admin,
        [store, aggregates](const ApiRequest& request) {
            std::optional<qint64> fromMs;
            if (request.query.hasQueryItem(QStringLiteral("from"))) {
                const QString text = queryFieldValue(request.query, u"from", PlusSign::plus);
                const QDateTime from = QDateTime::fromString(text, Qt::ISODateWithMs);
                if (!from.isValid())
                    throwInvalid(QStringLiteral("from"),
                        QStringLiteral("The from field must be an ISO 8601 date and time."));
                fromMs = from.toMSecsSinceEpoch();
            }
            return ApiResponse::json(QJsonObject {
                {QStringLiteral("stats"), aggregates->stats(store->database(), fromMs)}});
        });

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/admin/events/timeseries"), RouteAuth::Admin,
        [store, aggregates](const ApiRequest& request) {
            const QString range = rangeOf(request);
            std::optional<qint64> userId;
            if (request.query.hasQueryItem(QStringLiteral("user_id"))) {
                static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
                const QString text = queryFieldValue(request.query, u"user_id", PlusSign::plus);
                if (!digits.match(text).hasMatch())
                    throwInvalid(QStringLiteral("user_id"),
                        QStringLiteral("The user_id field must be a user's number."));
                userId = text.toLongLong();
            }
            const Window window = windowOf(*store, range);
            return ApiResponse::json(aggregates->timeseries(
                store->database(), userId, range, window.fromMs, window.toMs, window.bucketMs));
        });

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/admin/events/detect-latency"),
        RouteAuth::Admin, [store, aggregates](const ApiRequest& request) {
            const QString range = rangeOf(request);
            const Window window = windowOf(*store, range);
            return ApiResponse::json(aggregates->detectLatency(
                store->database(), range, window.fromMs, window.toMs, window.bucketMs));
        });
}

} // namespace service
