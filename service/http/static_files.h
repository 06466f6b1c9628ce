#pragma once

#include "service/api/api_response.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

namespace service {

// Files that do not change while the service runs (the follow page and what it loads), answered
// from memory by the thread that read the request, before the service's own thread hears of it:
// a crowd loading them costs that thread nothing, so no allowance of the devices' work is spent
// on them and a phone pairing or coming back never waits behind them. From any thread once made.
class StaticFiles {
public:
    // Every file of the resource folder `resourceFolder` (":/web") under `urlPrefix` ("/web/"),
    // and `index` as the prefix itself.
    static std::shared_ptr<const StaticFiles> fromResources(
        const QString& resourceFolder, const QString& urlPrefix, const QString& index);

    // The answer to a request of `method` for `path` (as sent, percent-encoded) when the path is
    // under the prefix: the file to GET and HEAD, 404 for a name it does not hold, 405 for other
    // methods. Nothing for any other path.
    std::optional<ApiResponse> reply(QByteArrayView method, const QString& path) const;

private:
    QString m_prefix;
    QHash<QString, ApiResponse> m_files; // by path
};

} // namespace service
