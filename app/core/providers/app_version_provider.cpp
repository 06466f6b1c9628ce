/*
 * Splits the application's version string into version and build number, then joins the two again
 * as the text to show.
 */
#include "app_version_provider.h"

#include <QCoreApplication>

QString appVersionText(const QString& version, const QString& buildNumber)
{
    return buildNumber.isEmpty() ? version : version + QLatin1Char('+') + buildNumber;
}

AppVersionInfo platformAppVersion()
{
    // Start-up puts the build's version there when the executable did not: "<version>[+<build>]".
    const QString full = QCoreApplication::applicationVersion().trimmed();
    const qsizetype plus = full.indexOf(QLatin1Char('+'));
    // The first plus divides the text: "1.4.2+37" gives "1.4.2" and "37", while "1.4.2+" gives an
    // empty build, so appVersionText drops the plus.
    if (plus < 0)
        return {full, QString()};
    return {full.left(plus), full.mid(plus + 1)};
}

const ValueProvider<QString> appVersionProvider {
    "appVersionProvider", [](Ref&) {
        const AppVersionInfo info = platformAppVersion();
        return appVersionText(info.version, info.buildNumber);
    }};
