#include "app_version_provider.h"

#include <QCoreApplication>

#ifndef ORLINDE_VERSION
#define ORLINDE_VERSION ""
#endif
#ifndef ORLINDE_BUILD_NUMBER
#define ORLINDE_BUILD_NUMBER ""
#endif

QString appVersionText(const QString& version, const QString& buildNumber)
{
    return buildNumber.isEmpty() ? version : version + QLatin1Char('+') + buildNumber;
}

AppVersionInfo platformAppVersion()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(ORLINDE_VERSION);
    return {version, QStringLiteral(ORLINDE_BUILD_NUMBER)};
}

const Provider<QString> appVersionProvider {"appVersionProvider", [](Ref&) {
    const AppVersionInfo info = platformAppVersion();
    return appVersionText(info.version, info.buildNumber);
}};
