/*
 * Loads the files of one resource folder into memory as finished replies, keyed by full URL path,
 * then answers requests by a hash lookup. All filling happens in fromResources, which hands out a
 * pointer to const, so reply only reads what was built there.
 */
#include "service/http/static_files.h"

#include <QDir>
#include <QFile>

namespace service {

namespace {

QByteArray staticContentTypeOf(const QString& name)
{
    if (name.endsWith(QLatin1String(".html")))
        return QByteArrayLiteral("text/html; charset=utf-8");
    if (name.endsWith(QLatin1String(".js")))
        return QByteArrayLiteral("text/javascript; charset=utf-8");
    if (name.endsWith(QLatin1String(".css")))
        return QByteArrayLiteral("text/css; charset=utf-8");
    // The suffix tests are case-sensitive, so a name such as "a.JS" ends up here too.
    return QByteArrayLiteral("application/octet-stream");
}

} // namespace

std::shared_ptr<const StaticFiles> StaticFiles::fromResources(
    const QString& resourceFolder, const QString& urlPrefix, const QString& index)
{
    auto files = std::make_shared<StaticFiles>();
    files->m_prefix = urlPrefix;
    const QDir folder(resourceFolder);
    for (const QString& name : folder.entryList(QDir::Files)) {
        QFile file(folder.filePath(name));
        // A file that cannot be opened is left out, and reply then answers 404 for its path.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        ApiResponse response;
        response.contentType = staticContentTypeOf(name);
        response.body = file.readAll();
        // The page changes with the service: asked again, not kept stale.
        response.headers.append(
            {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")});
        // Copied in before the insert below moves the response away: the index is held under the
        // bare prefix and under its own name.
        if (name == index)
            files->m_files.insert(urlPrefix, response);
        files->m_files.insert(urlPrefix + name, std::move(response));
    }
    return files;
}

std::optional<ApiResponse> StaticFiles::reply(QByteArrayView method, const QString& path) const
{
    if (!path.startsWith(m_prefix))
        return std::nullopt;
    // Tested before the lookup, so a POST to a name not held gets 405, not 404.
    if (method != "GET" && method != "HEAD") {
        ApiResponse refused = ApiResponse::message(
            HttpStatus::MethodNotAllowed, QStringLiteral("Method not allowed."));
        refused.headers.append({QByteArrayLiteral("Allow"), QByteArrayLiteral("GET, HEAD")});
        return refused;
    }
    const auto found = m_files.constFind(path);
    if (found == m_files.cend())
        return ApiResponse::message(HttpStatus::NotFound, QStringLiteral("Not found."));
    return *found;
}

} // namespace service
