// The software-update feed, as the product's web site would publish it. The local service
// offers exactly one release: the version it was built with, so a program built from the same
// tree finds itself up to date. The enclosure names a file that is never served: the program
// only reports what the feed offers and never downloads anything.

#include "service/api/api_router.h"
#include "service/api/api_routes.h"

#include <QRegularExpression>

#ifndef ORLINDE_VERSION
#define ORLINDE_VERSION "0.0.0"
#endif

namespace service {

namespace {

constexpr auto appcastTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:orlinde="https://orlinde.local/xml-namespaces/update">
  <channel>
    <title>Orlinde</title>
    <description>Releases of Orlinde (local service)</description>
    <language>en</language>
    <item>
      <title>Orlinde %1</title>
      <orlinde:version>%1</orlinde:version>
      <orlinde:shortVersionString>%1</orlinde:shortVersionString>
      <enclosure url="%2/updates/orlinde-%1-linux-x86_64.tar.gz" orlinde:os="linux" length="0" type="application/octet-stream"/>
    </item>
  </channel>
</rss>
)";

// The address the caller reached us by, for the enclosure; only a plain host[:port] is taken.
QString siteAddress(const ApiRequest& request)
{
    static const QRegularExpression plainHost(
        QStringLiteral(R"(^[A-Za-z0-9.-]+(:\d{1,5})?$|^\[[0-9A-Fa-f:.]+\](:\d{1,5})?$)"));
    const QString host = QString::fromLatin1(request.header("host").trimmed());
    return QStringLiteral("http://")
        + (plainHost.match(host).hasMatch() ? host : QStringLiteral("127.0.0.1"));
}

} // namespace

void registerUpdateRoutes(ApiRouter& router, ServiceContext&)
{
    router.add(HttpMethod::Get, QStringLiteral("/updates/appcast.xml"), RouteAuth::Public,
        [](const ApiRequest& request) {
            ApiResponse response;
            response.contentType = QByteArrayLiteral("application/rss+xml; charset=utf-8");
            response.body = QString::fromLatin1(appcastTemplate)
                                .arg(QStringLiteral(ORLINDE_VERSION), siteAddress(request))
                                .toUtf8();
            return response;
        });
}

} // namespace service
