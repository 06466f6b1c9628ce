/*
 * Works out where the speech service is reached and how a connection presents its key. The stored
 * setting, or the default when that is blank after trimming, gives the base address; listenUrl()
 * keeps its host and port, settles the scheme and replaces path, fragment and query. Nothing here
 * opens a connection or keeps state between calls.
 */
#include "features/transcription/services/stt_endpoint.h"

#include <QHostAddress>
#include <QSettings>
#include <QUrlQuery>

namespace SttEndpoint {

QString configuredBaseUrl()
{
    const QString stored = QSettings().value(QLatin1String(kUrlKey)).toString().trimmed();
    return stored.isEmpty() ? QString::fromLatin1(kDefaultUrl) : stored;
}

namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QUrl listenUrl(const QString& baseUrl, const QString& model)
{
    QUrl url(baseUrl);
    const bool loopback = isLoopbackHost(url.host());
    url.setScheme(loopback && url.scheme() == QLatin1String("ws") ? QStringLiteral("ws")
                                                                  : QStringLiteral("wss"));
    url.setPath(QLatin1String(kPath));
    url.setFragment(QString());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("encoding"), QStringLiteral("linear16"));
    query.addQueryItem(QStringLiteral("sample_rate"), QStringLiteral("16000"));
    query.addQueryItem(QStringLiteral("channels"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("language"), QStringLiteral("en"));
    query.addQueryItem(QStringLiteral("model"), model);
    query.addQueryItem(QStringLiteral("punctuate"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("interim_results"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("endpointing"), QStringLiteral("300"));
    url.setQuery(query);
    return url;
}

QStringList subprotocols(const QString& key)
{
    return {
        key.startsWith(QLatin1String("ey")) ? QStringLiteral("bearer") : QStringLiteral("token"),
        key};
}

} // namespace SttEndpoint

const ValueProvider<QString> sttBaseUrlProvider {
    "sttBaseUrlProvider", [](Ref&) { return SttEndpoint::configuredBaseUrl(); }};
