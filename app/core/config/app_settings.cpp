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
