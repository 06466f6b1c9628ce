/*
 * Reads the service addresses and sign-in settings from QSettings on each call and falls back to a
 * default when the stored text is missing or blank. The OAuth and web defaults are built on
 * apiBaseUrl(), so changing that one setting moves them too, unless they have a value of their
 * own.
 */
#include "app_settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {
QString withoutTrailingSlash(QString url)
{
    // Repeated slashes all go: "/api//" becomes "/api", and appending "/web/" then gives
    // "/api/web/".
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QString storedUrl(const char* key)
{
    const QString stored = QSettings().value(QLatin1String(key)).toString().trimmed();
    return withoutTrailingSlash(
        stored.isEmpty() ? QString::fromLatin1(AppSettings::kLocalServiceBaseUrl) : stored);
}
} // namespace

QString AppSettings::apiBaseUrl()
{
    return storedUrl(kApiBaseUrlKey);
}

QString AppSettings::updateSiteUrl()
{
    return storedUrl(kUpdateSiteUrlKey);
}

namespace {
// Unlike storedUrl(), this leaves a trailing slash in the stored value alone.
QString stored(const char* key, const QString& fallback)
{
    const QString value = QSettings().value(QLatin1String(key)).toString().trimmed();
    return value.isEmpty() ? fallback : value;
}
} // namespace

QString AppSettings::googleDesktopClientId()
{
    return stored(kGoogleDesktopClientIdKey, QString::fromLatin1(kDefaultGoogleDesktopClientId));
}

QString AppSettings::googleServerClientId()
{
    return stored(kGoogleServerClientIdKey, QString::fromLatin1(kDefaultGoogleServerClientId));
}

QString AppSettings::oauthAuthorizationUrl()
{
    return stored(kOAuthAuthorizationUrlKey, apiBaseUrl() + QStringLiteral("/oauth/authorize"));
}

QString AppSettings::oauthTokenUrl()
{
    return stored(kOAuthTokenUrlKey, apiBaseUrl() + QStringLiteral("/oauth/token"));
}

QString AppSettings::installationSecretFile()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return stored(kInstallationSecretFileKey,
        QDir(dataHome).filePath(QStringLiteral("orlinde-service/installation-secret")));
}

QString AppSettings::webBaseUrl()
{
    return stored(kWebBaseUrlKey, apiBaseUrl() + QStringLiteral("/web/"));
}
