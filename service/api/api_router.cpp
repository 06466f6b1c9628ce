/*
 * Finds the route of a request and runs the checks that stand before its handler. addRoute splits
 * a pattern into segments and files the route by their number; find looks at the routes with as
 * many segments as the path and picks the most specific match. handle checks origin, route, body
 * size, media type, token, upload allowance and body syntax in that order, and the first failure
 * is the reply. Exceptions from a handler become replies too. The route table is read here without
 * a lock, so routes have to be added before other threads serve requests.
 */
#include "service/api/api_router.h"

#include "service/http/client_source.h"
#include "service/log/repeated_lines.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>
#include <algorithm>
#include <stdexcept>

namespace service {

namespace {

// Bearer tokens we issue are short; anything far longer is not worth a database look-up.
constexpr qsizetype maxTokenLength = 512;

// A leading slash gives an empty first segment: "/a/b" becomes "", "a", "b". One trailing slash is
// dropped, so "/a/b/" gives the same three. requestSegments has to cut paths the same way, or
// patterns and paths would differ in segment count.
QStringList splitPath(const QString& path)
{
    QString trimmed = path;
    if (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.split(QLatin1Char('/'));
}

// A request's path in segments, percent-decoded. Views into the path, or into `decoded` for the
// few segments that needed decoding: matching runs for every request.
QList<QStringView> requestSegments(const QString& path, QStringList& decoded)
{
    QStringView trimmed(path);
    if (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    QList<QStringView> segments = trimmed.split(QLatin1Char('/'));
    // Decoding comes after the split, so "a%2Fb" stays one segment with the text "a/b". The views
    // remain valid as `decoded` grows, since moving a QString leaves its characters where they
    // are; both the path and `decoded` must outlive the returned list.
    for (QStringView& segment : segments) {
        if (segment.contains(QLatin1Char('%'))) {
            decoded.append(QUrl::fromPercentEncoding(segment.toUtf8()));
            segment = decoded.constLast();
        }
    }
    return segments;
}

// The path as error messages show it: a long one is cut, not sent back whole.
QString shownPath(const QString& path)
{
    constexpr qsizetype maxShown = 200;
    return path.size() > maxShown ? path.left(maxShown) + QStringLiteral("…") : path;
}

// "application/json; charset=utf-8" -> "application/json"
QByteArray mediaType(const QByteArray& contentType)
{
    const qsizetype end = contentType.indexOf(';');
    return (end < 0 ? contentType : contentType.left(end)).trimmed().toLower();
}

bool carriesBody(HttpMethod method)
{
    return method == HttpMethod::Post || method == HttpMethod::Put || method == HttpMethod::Patch;
}

// A client may repeat what makes a route fail as often as it likes: the line is summed up then.
ApiResponse serverError(
    RepeatedLines* lines, HttpMethod method, const QString& pattern, const char* what)
{
    QString line = QStringLiteral("orlinde-service: %1 %2 failed")
                       .arg(QString::fromLatin1(methodName(method)), pattern);
    if (what)
        line += QStringLiteral(": ") + QString::fromUtf8(what);
    if (lines)
        lines->write(line);
    else
        qWarning().noquote() << line;
    return ApiResponse::message(HttpStatus::InternalServerError, QStringLiteral("Server Error."));
}

// Everything by value: the request may outlive the connection, the handler its route table.
QCoro::Task<ApiResponse> runAsync(ApiRouter::AsyncHandler handler, ApiRequest request,
    HttpMethod method, QString pattern, RepeatedLines* lines)
{
    try {
        // The handler is called inside the try, so an exception thrown before its task exists
        // becomes a reply as well. The handler object lives in this coroutine's frame, which keeps
        // a lambda's captures alive while its task is suspended; `lines` is a plain pointer, and
        // its target has to outlive the task.
        auto task = handler(std::move(request));
        co_return co_await std::move(task);
    } catch (const ApiError& error) {
        co_return error.toResponse();
    } catch (const std::exception& error) {
        co_return serverError(lines, method, pattern, error.what());
    } catch (...) {
        co_return serverError(lines, method, pattern, nullptr);
    }
}

} // namespace

std::optional<QString> bearerTokenOf(const ApiRequest& request)
{
    const QByteArray authorization = request.header("authorization").trimmed();
    static constexpr QByteArrayView scheme = "bearer ";
    // The length test also keeps first() within the text. "Bearer abc" has 10 bytes against the
    // scheme's 7 and leaves "abc"; a bare "Bearer" is refused.
    if (authorization.size() <= scheme.size()
        || QByteArrayView(authorization).first(scheme.size()).compare(scheme, Qt::CaseInsensitive)
            != 0)
        return std::nullopt;
    const QByteArray token = authorization.mid(scheme.size()).trimmed();
    if (token.isEmpty() || token.size() > maxTokenLength)
        return std::nullopt;
    return QString::fromUtf8(token);
}

void ApiRouter::add(HttpMethod method, const QString& pattern, RouteAuth auth, Handler handler,
    RouteOptions options)
{
    addRoute(Route {.method = method,
        .pattern = pattern,
        .segments = {},
        .auth = auth,
        .handler = std::move(handler),
        .asyncHandler = {},
        .options = options});
}

void ApiRouter::addAsync(HttpMethod method, const QString& pattern, RouteAuth auth,
    AsyncHandler handler, RouteOptions options)
{
    addRoute(Route {.method = method,
        .pattern = pattern,
        .segments = {},
        .auth = auth,
        .handler = {},
        .asyncHandler = std::move(handler),
        .options = options});
}

void ApiRouter::addRoute(Route route)
{
    // Compares the pattern's text, so "/a/{x}" and "/a/{y}" count as two routes; for a path and
    // method that fit both, find keeps the one added first.
    const auto duplicate = std::find_if(m_routes.begin(), m_routes.end(), [&](const Route& other) {
        return other.method == route.method && other.pattern == route.pattern;
    });
    if (duplicate != m_routes.end())
        throw std::logic_error("route registered twice: " + methodName(route.method).toStdString()
            + ' ' + route.pattern.toStdString());

    for (const QString& part : splitPath(route.pattern)) {
        // "{id}" has size 4 and gives the parameter name "id"; "{}" has no name inside and is kept
        // as literal text.
        const bool isParameter = part.size() > 2 && part.startsWith(QLatin1Char('{'))
            && part.endsWith(QLatin1Char('}'));
        route.segments.push_back(Segment {
            .text = isParameter ? part.mid(1, part.size() - 2) : part, .isParameter = isParameter});
    }
    m_largestBodyLimit.store(
        std::max(m_largestBodyLimit.load(std::memory_order_relaxed), bodyLimit(route)),
        std::memory_order_relaxed);
    const size_t segmentCount = route.segments.size();
    if (m_routesBySegmentCount.size() <= segmentCount)
        m_routesBySegmentCount.resize(segmentCount + 1);
    // Taken before the push_back below, m_routes.size() is the index the new route will get.
    m_routesBySegmentCount[segmentCount].push_back(m_routes.size());
    m_routes.push_back(std::move(route));
}

qint64 ApiRouter::bodyLimit(const Route& route) const
{
    return route.options.maxBodyBytes > 0 ? route.options.maxBodyBytes : m_maxBodyBytes;
}

void ApiRouter::setMaxBodyBytes(qint64 bytes)
{
    m_maxBodyBytes = bytes;
    // Worked out afresh, since a lower default can lower the largest limit, which addRoute can
    // just raise: with one route at 500 and the default going from 1000 to 200, the result is 500.
    qint64 largest = m_maxBodyBytes;
    for (const Route& route : m_routes)
        largest = std::max(largest, bodyLimit(route));
    m_largestBodyLimit.store(largest, std::memory_order_relaxed);
}

bool ApiRouter::matches(const Route& route, const QList<QStringView>& segments)
{
    if (route.segments.size() != size_t(segments.size()))
        return false;
    for (size_t i = 0; i < route.segments.size(); ++i) {
        const Segment& segment = route.segments[i];
        if (segment.isParameter) {
            // A parameter needs some text: "/users//" is cut to "/users/", whose last segment is
            // empty, and so does not fit "/users/{id}".
            if (segments[qsizetype(i)].isEmpty())
                return false;
        } else if (segment.text != segments[qsizetype(i)]) {
            return false;
        }
    }
    return true;
}

bool ApiRouter::isMoreSpecific(const Route& candidate, const Route& best)
{
    // Both routes must have the same number of segments, as those that find compares do. The
    // leftmost difference decides: for the path "/users/me", the pattern "/users/me" beats
    // "/users/{id}".
    for (size_t i = 0; i < candidate.segments.size(); ++i) {
        const bool candidateLiteral = !candidate.segments[i].isParameter;
        const bool bestLiteral = !best.segments[i].isParameter;
        if (candidateLiteral != bestLiteral)
            return candidateLiteral;
    }
    return false;
}

const ApiRouter::Route* ApiRouter::find(std::optional<HttpMethod> method,
    const QList<QStringView>& segments, QList<QByteArray>* allowed) const
{
    const Route* found = nullptr;
    static const std::vector<size_t> noRoutes;
    const std::vector<size_t>& candidates = size_t(segments.size()) < m_routesBySegmentCount.size()
        ? m_routesBySegmentCount[size_t(segments.size())]
        : noRoutes;
    for (const size_t index : candidates) {
        const Route& route = m_routes[index];
        if (!matches(route, segments))
            continue;
        // An absent method differs from any route's, so a HEAD request gathers the methods of the
        // routes that fit its path and is answered with 405, not 404.
        if (method != route.method) {
            if (allowed)
                allowed->append(methodName(route.method));
            continue;
        }
        if (!found || isMoreSpecific(route, *found))
            found = &route;
    }
    return found;
}

bool ApiRouter::isEntry(std::optional<HttpMethod> method, const QString& path) const
{
    QStringList decoded;
    const Route* route = find(method, requestSegments(path, decoded), nullptr);
    return route && route->options.entry;
}

QString ApiRouter::routePattern(std::optional<HttpMethod> method, const QString& path) const
{
    QStringList decoded;
    const Route* route = find(method, requestSegments(path, decoded), nullptr);
    return route ? route->pattern : QString();
}

ApiResponse ApiRouter::dispatch(ApiRequest request) const
{
    Reply reply = handle(std::move(request));
    if (auto* response = std::get_if<ApiResponse>(&reply))
        return std::move(*response);
    throw std::logic_error("an async route cannot be dispatched synchronously");
}

void ApiRouter::reportHandled(const RouteMatch& match, const QString& path, int status,
    qint64 durationMs, const QByteArray& userAgent) const
{
    // The pattern is empty when handle answered before it had a route: a refused origin, an
    // unknown path or an unsupported method. Those requests are not reported.
    if (!m_observer || match.pattern.isEmpty() || !match.logged)
        return;
    m_observer(HandledRequest {.pattern = match.pattern,
        .method = match.method,
        .path = path,
        .status = status,
        .durationMs = durationMs,
        .userId = match.userId,
        .userAgent = userAgent,
        .peerAddress = match.peerAddress,
        .followOnly = match.followOnly});
}

ApiRouter::Reply ApiRouter::handle(ApiRequest request, RouteMatch* match) const
{
    // A request without an Origin header passes. The sent value is lower-cased, so
    // m_allowedOrigins has to hold lower-case entries to match.
    if (const QByteArray origin = request.header("origin").trimmed().toLower();
        !origin.isEmpty() && !m_allowedOrigins.contains(origin)) {
        return ApiResponse::message(
            HttpStatus::Forbidden, QStringLiteral("Requests from other sites are not served."));
    }

    QStringList decoded;
    const QList<QStringView> segments = requestSegments(request.path, decoded);

    QList<QByteArray> allowed;
    const Route* found = find(request.method, segments, &allowed);

    if (!found && allowed.isEmpty()) {
        return ApiResponse::message(HttpStatus::NotFound,
            QStringLiteral("The route %1 could not be found.").arg(shownPath(request.path)));
    }
    if (!found) {
        // std::unique drops only neighbouring duplicates, so the list is sorted first: routes that
        // fit the same path can give GET, DELETE, GET, which ends as DELETE, GET.
        std::sort(allowed.begin(), allowed.end());
        allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
        ApiResponse response = ApiResponse::message(HttpStatus::MethodNotAllowed,
            QStringLiteral("The %1 method is not supported for route %2. Supported methods: %3.")
                .arg(QString::fromLatin1(request.methodText), shownPath(request.path),
                    QString::fromLatin1(allowed.join(", "))));
        response.headers.append({QByteArrayLiteral("Allow"), allowed.join(", ")});
        return response;
    }

    const Route& route = *found;
    // Filled as soon as the route is known, so a request refused by a later check can still be
    // reported; the user is added once a token is accepted.
    if (match) {
        match->pattern = route.pattern;
        match->method = route.method;
        match->logged = route.options.logged;
        match->peerAddress = request.peerAddress;
    }
    // Compared before the token is resolved, so an oversized body costs no look-up.
    if (request.body.size() > bodyLimit(route)) {
        return ApiResponse::message(
            HttpStatus::PayloadTooLarge, QStringLiteral("The request body is too large."));
    }

    const QByteArray sentType = mediaType(request.header("content-type"));
    const bool sentForm = route.options.body == RouteBody::JsonOrForm
        && sentType == QByteArrayLiteral("application/x-www-form-urlencoded");
    // An empty body needs no Content-Type, which lets a POST without a body through.
    if (!request.body.isEmpty() && sentType != route.options.contentType && !sentForm) {
        return ApiResponse::message(HttpStatus::UnsupportedMediaType,
            QStringLiteral("The request body must be sent as %1.")
                .arg(QString::fromLatin1(route.options.contentType)));
    }

    bool isAdmin = false;
    bool isBlocked = false;
    if (const auto token = bearerTokenOf(request); token && m_resolveToken) {
        if (const auto owner = m_resolveToken(*token)) {
            // A follow-only token on a route not open to it is a 403, unless the route is public:
            // there the caller is served as if no token had been sent. An unknown token is not
            // refused here either, and ends in the 401 below on a route that is not public.
            const bool usable = !owner->followOnly || route.options.followTokens;
            if (!usable && route.auth != RouteAuth::Public)
                return ApiResponse::message(HttpStatus::Forbidden,
                    QStringLiteral("This device may only follow the live display."));
            if (usable) {
                request.userId = owner->userId;
                request.tokenId = owner->tokenId;
                request.followOnly = owner->followOnly;
                isAdmin = owner->isAdmin;
                isBlocked = owner->isBlocked;
                if (match) {
                    match->userId = owner->userId;
                    match->followOnly = owner->followOnly;
                }
            }
        }
    }
    if (route.auth != RouteAuth::Public) {
        if (!request.isAuthenticated())
            return ApiResponse::message(
                HttpStatus::Unauthorized, QStringLiteral("Unauthenticated."));
        // Read with the token on every request, so a block bites on the next one.
        if (isBlocked)
            return ApiResponse::message(
                HttpStatus::Forbidden, QStringLiteral("Your account is blocked."));
        if (route.auth == RouteAuth::Admin && !isAdmin)
            return ApiResponse::message(
                HttpStatus::Forbidden, QStringLiteral("Only administrators may do this."));
    }

    // Signed-in callers with a full token are not counted. Anonymous ones reach this point on
    // public routes alone, as the other routes have answered 401 by now.
    if (m_uploads && !request.body.isEmpty()
        && (!request.isAuthenticated() || request.followOnly)) {
        const QString address = m_uploadSourceOf ? m_uploadSourceOf(request.peerAddress)
                                                 : plainPeerAddress(request.peerAddress);
        const QString source = clientSourceOf(address);
        if (source != loopbackSource()) {
            const UploadAllowance::Verdict verdict = m_uploads->take(source, request.body.size());
            // A device that sent more than any device may at once is refused uploads for the
            // minute in which its allowance would fill.
            if (m_onUploadRefused && !verdict.allowed)
                m_onUploadRefused(source, verdict.tooLarge ? 60 : verdict.retryAfterSeconds);
            // No Retry-After here: a body over the largest amount allowed at once would not fit
            // after a wait either.
            if (verdict.tooLarge)
                return ApiResponse::message(
                    HttpStatus::PayloadTooLarge, QStringLiteral("The request body is too large."));
            if (!verdict.allowed) {
                ApiResponse response = ApiResponse::message(HttpStatus::TooManyRequests,
                    QStringLiteral("Too many requests. Try again later."));
                response.headers.append({QByteArrayLiteral("Retry-After"),
                    QByteArray::number(verdict.retryAfterSeconds)});
                return response;
            }
        }
    }

    if (sentForm && carriesBody(route.method)) {
        for (const auto& [key, value] : formFields(request.body).queryItems(QUrl::FullyDecoded)) {
            // The first value of a repeated field is kept: "a=1&a=2" gives "a" the text "1". Form
            // values stay strings, so a handler that takes both kinds of body has to accept "1"
            // where JSON may hold 1.
            if (!request.json.contains(key))
                request.json.insert(key, value);
        }
    } else if (route.options.body != RouteBody::Raw && carriesBody(route.method)
        && !request.body.trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError)
            return ApiResponse::message(
                HttpStatus::BadRequest, QStringLiteral("The request body is not valid JSON."));
        if (!document.isObject())
            return ApiResponse::message(
                HttpStatus::BadRequest, QStringLiteral("The request body must be a JSON object."));
        request.json = document.object();
    }

    // toString copies the text. The views may point into request.path, so the copies have to be
    // made before the request is moved into runAsync.
    for (size_t i = 0; i < route.segments.size(); ++i) {
        if (route.segments[i].isParameter)
            request.params.insert(route.segments[i].text, segments[qsizetype(i)].toString());
    }

    if (route.asyncHandler)
        return runAsync(
            route.asyncHandler, std::move(request), route.method, route.pattern, m_repeatedLines);
    // ApiError is caught first because it is a std::exception itself; after the general catch, a
    // 422 would turn into a 500.
    try {
        return route.handler(request);
    } catch (const ApiError& error) {
        return error.toResponse();
    } catch (const std::exception& error) {
        return serverError(m_repeatedLines, route.method, route.pattern, error.what());
    } catch (...) {
        return serverError(m_repeatedLines, route.method, route.pattern, nullptr);
    }
}

} // namespace service
