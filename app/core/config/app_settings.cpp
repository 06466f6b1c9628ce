#include "app_settings.h"

#include <QSettings>

namespace {
QString withoutTrailingSlash(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QString storedUrl(const char* key)
{
    const QString stored = QSettings().value(QLatin1String(key)).toString().trimmed();
    return withoutTrailingSlash(stored.isEmpty() ? QString::fromLatin1(AppSettings::kLocalServiceBaseUrl) : stored);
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
