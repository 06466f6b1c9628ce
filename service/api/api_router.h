#pragma once

#include "service/api/api_request.h"
#include "service/api/api_response.h"
#include "service/api/upload_allowance.h"
#include "service/store/access_token.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace service {

class RepeatedLines;

enum class RouteAuth {
    Public, // served to anyone; a valid bearer token is still recognised
    Bearer, // needs a valid bearer token, else 401 {"message": "Unauthenticated."}
    Admin, // as Bearer, and the token's owner must be an administrator, else 403
};
// A blocked user's token still identifies them, but every Bearer or Admin route answers 403.

enum class RouteBody {
    Json, // a POST, PUT or PATCH body must be a JSON object (or empty), else 400
    Raw, // left as bytes for the handler (multipart uploads)
    // As Json, or a form (application/x-www-form-urlencoded, as the realtime protocol's own
    // clients post) whose fields become texts of the object, the first of a repeated one.
    JsonOrForm,
};

struct RouteOptions {
    RouteBody body = RouteBody::Json;
    qint64 maxBodyBytes = 0; // 0: the router's limit
    // The one media type a body may be sent as, else 415. Any other type is what a web page can
    // send across origins without asking first.
    QByteArray contentType = QByteArrayLiteral("application/json");
    // Whether a request of this route joins the event log (see ApiRouter::setHandledObserver).
    bool logged = true;
    // Whether a paired device's follow-only token is taken. Elsewhere such a token answers 403,
    // or counts for nothing on a public route: a device only lets in what it was paired for.
    bool followTokens = false;
    // How a device without an account gets in (pairing, signing in, the pages for them): its
    // requests have an allowance of the service's time of their own (see DeviceWork).
    bool entry = false;
};

// The bearer token of the request's Authorization header, if it has one of a plausible length.
std::optional<QString> bearerTokenOf(const ApiRequest& request);

// What the router found for a request, for reporting it once its reply has gone out.
struct RouteMatch {
    QString pattern; // empty: no route matched
    HttpMethod method = HttpMethod::Get;
    qint64 userId = 0;
    bool logged = false;
    // Who sent it: a paired device's or an anonymous request is logged within its source's share.
    QString peerAddress;
    bool followOnly = false;
};

// One request that a route answered.
struct HandledRequest {
    QString pattern; // "/api/v1/notes/{id}"
    HttpMethod method = HttpMethod::Get;
    QString path; // as sent
    int status = 0;
    qint64 durationMs = 0;
    qint64 userId = 0; // 0: nobody signed in
    QByteArray userAgent;
    QString peerAddress;
    bool followOnly = false; // made with a paired device's token
};

// The table of API routes. Each area registers its handlers from its own file
// (service/api/<area>_routes.cpp, listed in api_routes.cpp); the router does everything they
// share: origins, matching, body limits and types, bearer tokens, JSON bodies and the error
// replies.
//
// A pattern is a path whose "{name}" segments match any one segment:
//     router.add(HttpMethod::Get, "/api/v1/notes/{id}", RouteAuth::Bearer,
//                [](const ApiRequest& request) { ... request.param("id") ... });
// A literal segment wins over a "{name}" one, so "/api/v1/notes/search" and
// "/api/v1/notes/{id}" can live side by side. Handlers answer synchronously and may throw
// ApiError for an error reply; any other exception becomes a 500 reply. A route that has to wait
// for something (an index still being built) is added with addAsync: its handler returns a task,
// and other requests are served while it waits.
class ApiRouter {
public:
    using Handler = std::function<ApiResponse(const ApiRequest&)>;
    // Must not keep references into the handler object past its first suspension: take what
    // it needs by value.
    using AsyncHandler = std::function<QCoro::Task<ApiResponse>(ApiRequest)>;
    // The reply at once, or the task that gives it once an async route has what it waits for.
    using Reply = std::variant<ApiResponse, QCoro::Task<ApiResponse>>;
    using TokenResolver = std::function<std::optional<TokenOwner>(QStringView token)>;

    static constexpr qint64 defaultMaxBodyBytes = 32 * 1024 * 1024;

    // Throws std::logic_error when the method and pattern are registered already.
    void add(HttpMethod method, const QString& pattern, RouteAuth auth, Handler handler,
        RouteOptions options = {});
    void addAsync(HttpMethod method, const QString& pattern, RouteAuth auth, AsyncHandler handler,
        RouteOptions options = {});

    void setTokenResolver(TokenResolver resolver) { m_resolveToken = std::move(resolver); }
    // Bodies that a route reads for a device on the network without an account (no token, or a
    // paired device's) are taken from `allowance` before anything reads them: past it they are
    // answered 429 with Retry-After, or 413 when larger than a device may ever send at once.
    // `sourceOf` names a peer's address as the connection budget does (null: as it is);
    // `onRefused` hears of each refusal: the source, and the seconds until it may upload again.
    void setUploadAllowance(std::shared_ptr<UploadAllowance> allowance,
        std::function<QString(const QString& peerAddress)> sourceOf,
        std::function<void(const QString& source, int retryAfterSeconds)> onRefused = {})
    {
        m_uploads = std::move(allowance);
        m_uploadSourceOf = std::move(sourceOf);
        m_onUploadRefused = std::move(onRefused);
    }
    // A request that names another origin than these ("http://127.0.0.1:8765") is refused
    // with 403: the program sends none, and a page of the service itself names its own.
    void setAllowedOrigins(QList<QByteArray> origins) { m_allowedOrigins = std::move(origins); }
    void setMaxBodyBytes(qint64 bytes);
    // Where a failing route's line goes; null: straight to the log.
    void setRepeatedLines(RepeatedLines* lines) { m_repeatedLines = lines; }
    qint64 maxBodyBytes() const { return m_maxBodyBytes; }
    // The largest body any route accepts: what a connection may send before it is cut off.
    // Safe to read from any thread (the threads serving connections ask it).
    qint64 largestBodyLimit() const { return m_largestBodyLimit.load(std::memory_order_relaxed); }

    // `match`, when given, is told which route answered, for reportHandled() afterwards.
    Reply handle(ApiRequest request, RouteMatch* match = nullptr) const;

    // Told of every answered request of a logged route, on the router's thread, once its reply
    // has been handed to the connection.
    using HandledObserver = std::function<void(const HandledRequest&)>;
    void setHandledObserver(HandledObserver observer) { m_observer = std::move(observer); }
    void reportHandled(const RouteMatch& match, const QString& path, int status, qint64 durationMs,
        const QByteArray& userAgent) const;
    // Whether the route a request of `method` for `path` would reach is RouteOptions::entry. Safe
    // from any thread once the routes are registered.
    bool isEntry(std::optional<HttpMethod> method, const QString& path) const;
    // The pattern of the route a request of `method` for `path` reaches, however the path is
    // spelt (a trailing slash, percent-encoded letters); empty when none does. What screens a
    // request before the routes asks this, so that no spelling slips past it to a route. Safe
    // from any thread once the routes are registered.
    QString routePattern(std::optional<HttpMethod> method, const QString& path) const;
    // handle() for callers that cannot wait; throws std::logic_error for an async route.
    ApiResponse dispatch(ApiRequest request) const;

private:
    struct Segment {
        QString text;
        bool isParameter = false;
    };
    struct Route {
        HttpMethod method;
        QString pattern;
        std::vector<Segment> segments;
        RouteAuth auth;
        Handler handler;
        AsyncHandler asyncHandler;
        RouteOptions options;
    };
    void addRoute(Route route);

    // The route of `method` for `segments`; the methods that other routes of the path take go to
    // `allowed`.
    const Route* find(std::optional<HttpMethod> method, const QList<QStringView>& segments,
        QList<QByteArray>* allowed) const;
    static bool matches(const Route& route, const QList<QStringView>& segments);
    static bool isMoreSpecific(const Route& candidate, const Route& best);
    qint64 bodyLimit(const Route& route) const;

    std::vector<Route> m_routes;
    // Indexes into m_routes by the number of segments of their pattern: a path is matched only
    // against the routes it could match.
    std::vector<std::vector<size_t>> m_routesBySegmentCount;
    TokenResolver m_resolveToken;
    std::shared_ptr<UploadAllowance> m_uploads;
    std::function<QString(const QString& peerAddress)> m_uploadSourceOf;
    std::function<void(const QString& source, int retryAfterSeconds)> m_onUploadRefused;
    HandledObserver m_observer;
    QList<QByteArray> m_allowedOrigins;
    qint64 m_maxBodyBytes = defaultMaxBodyBytes;
    RepeatedLines* m_repeatedLines = nullptr;
    std::atomic<qint64> m_largestBodyLimit = defaultMaxBodyBytes;
};

} // namespace service
