#include "app_settings.h"

#include <QSettings>

namespace {
QString withoutTrailingSlash(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}
} // namespace

QString AppSettings::apiBaseUrl()
{
    const QString stored = QSettings().value(QLatin1String(kApiBaseUrlKey)).toString().trimmed();
    return withoutTrailingSlash(stored.isEmpty() ? QString::fromLatin1(kLocalServiceBaseUrl) : stored);
}

namespace {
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
