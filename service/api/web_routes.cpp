#include "service/api/api_router.h"
#include "service/api/api_routes.h"

#include <QFile>
#include <QRegularExpression>

namespace service {

namespace {

// The browser's follow display: static files kept in the service's resources, no build step.
QByteArray contentTypeOf(const QString& name)
{
    if (name.endsWith(QLatin1String(".html")))
        return QByteArrayLiteral("text/html; charset=utf-8");
    if (name.endsWith(QLatin1String(".js")))
        return QByteArrayLiteral("text/javascript; charset=utf-8");
    if (name.endsWith(QLatin1String(".css")))
        return QByteArrayLiteral("text/css; charset=utf-8");
    return QByteArrayLiteral("application/octet-stream");
}

ApiResponse webFile(const QString& name)
{
    // Only plain file names of the page itself: nothing outside the resource folder is reachable.
    static const QRegularExpression plainName(QStringLiteral("^[a-z0-9_-]+\\.(html|js|css)$"));
    QFile file(QStringLiteral(":/web/") + name);
    if (!plainName.match(name).hasMatch() || !file.open(QIODevice::ReadOnly))
        throw ApiError(HttpStatus::NotFound, QStringLiteral("Not found."));
    ApiResponse response;
    response.contentType = contentTypeOf(name);
    response.body = file.readAll();
    response.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")});
    return response;
}

} // namespace

void registerWebRoutes(ApiRouter& router, ServiceContext&)
{
    // The follow page is how a phone pairs: it loads whatever the crowd spends.
    router.add(
        HttpMethod::Get, QStringLiteral("/web/"), RouteAuth::Public,
        [](const ApiRequest&) { return webFile(QStringLiteral("index.html")); },
        RouteOptions {.entry = true});
    router.add(
        HttpMethod::Get, QStringLiteral("/web/{file}"), RouteAuth::Public,
        [](const ApiRequest& request) { return webFile(request.param(QStringLiteral("file"))); },
        RouteOptions {.entry = true});
}

} // namespace service
