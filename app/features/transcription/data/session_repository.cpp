/*
 * Starts and ends transcription sessions on the service, as coroutines over the API client.
 * start() posts once and either returns a fully checked session or throws; end() repeats its post
 * after any failure, up to a fixed number of attempts. Both copy what they need into locals before
 * their first wait, since the repository may be gone when they resume.
 */
#include "features/transcription/data/session_repository.h"

#include "core/services/api_client.h"
#include "core/time/iso8601.h"

#include <QPointer>
#include <chrono>

namespace {

// A missing usage member, or one that is not an object, gives an empty object instead of an error.
QJsonObject usageOf(const QJsonObject& reply)
{
    return reply.value(u"usage").toObject();
}

// Each detail is optional: a body without a session object, a label that is not text or a time
// that does not parse still yields a conflict, only with less to show.
MultiDeviceConflict conflictFrom(const QJsonObject& body)
{
    const QJsonValue session = body.value(u"conflicting_session");
    if (!session.isObject())
        return MultiDeviceConflict(std::nullopt, std::nullopt);
    const QJsonObject json = session.toObject();
    const QJsonValue label = json.value(u"device_label");
    const QJsonValue started = json.value(u"started_at");
    return MultiDeviceConflict(label.isString() ? std::optional(label.toString()) : std::nullopt,
        started.isString() ? iso8601::parse(started.toString()) : std::nullopt);
}

} // namespace

QCoro::Task<StartedSession> SessionRepository::start(QString deviceLabel, bool forceTakeover)
{
    // Nothing of the repository is touched after the first wait: it may be a temporary.
    ApiClient& api = m_api;
    QJsonObject body {{QStringLiteral("device_label"), deviceLabel}};
    // The member is left out entirely unless a takeover is asked for; false is never sent.
    if (forceTakeover)
        body.insert(QStringLiteral("force_takeover"), true);
    QJsonObject reply;
    try {
        reply = co_await api.post(QStringLiteral("/api/v1/sessions"), body);
    } catch (const ApiException& error) {
        // A 409 whose body is not an object cannot be read as a conflict and goes on as the
        // original exception.
        if (error.statusCode == 409 && error.body.isObject())
            throw conflictFrom(error.body.toObject());
        throw;
    }
    const QJsonValue session = reply.value(u"session");
    if (!session.isObject())
        throw InvalidSessionReply("the session start reply has no session");
    const QJsonValue id = session.toObject().value(u"id");
    if (!id.isString() || id.toString().isEmpty())
        throw InvalidSessionReply("the session start reply has no session id");
    const QJsonValue startedAt = session.toObject().value(u"started_at");
    // A start time that is absent, not text or unparsable ends in the same empty value, and so in
    // the one error below.
    const auto started = startedAt.isString() ? iso8601::parse(startedAt.toString()) : std::nullopt;
    if (!started)
        throw InvalidSessionReply("the session start reply has no valid start time");
    co_return StartedSession {
        .id = id.toString(),
        .startedAt = *started,
        .usage = SessionUsage::fromJson(usageOf(reply)),
    };
}

QCoro::Task<SessionUsage> SessionRepository::end(QString reason, QString sessionId)
{
    // The client belongs to the program's container, which may end between two attempts: each
    // attempt asks the guard first, and the last failure stands when the client is gone.
    const QPointer<ApiClient> api(&m_api);
    Clock& clock = m_api.clock();
    const QString path = ApiPath(QStringLiteral("/api/v1/sessions"))
                             .segment(sessionId)
                             .segment(QStringLiteral("end"))
                             .toString();
    const QJsonObject body {{QStringLiteral("reason"), reason}};
    // Empty until an attempt fails. No wait comes before the first check of the guard, so whenever
    // the client is found gone there is a failure to rethrow.
    std::exception_ptr failure;
    for (int attempt = 1;; ++attempt) {
        if (!api)
            std::rethrow_exception(failure);
        try {
            const QJsonObject reply = co_await api->post(path, body);
            co_return SessionUsage::fromJson(usageOf(reply));
        } catch (...) {
            // Only stored here, because a coroutine may not wait inside a catch block; the pause
            // has to come after it.
            failure = std::current_exception();
        }
        // The last attempt fails at once, without a pause. The guard is tested again because the
        // clock was reached through the client and must not be used once that is gone.
        if (attempt >= kEndAttempts || !api)
            std::rethrow_exception(failure);
        auto pause = clock.delay(std::chrono::milliseconds(500 * attempt));
        co_await std::move(pause);
    }
}
