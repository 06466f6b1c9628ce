#pragma once

#include "platform/state/provider.h"

#include <QString>

// "<version>+<build>", or the version alone when the build number is empty.
QString appVersionText(const QString& version, const QString& buildNumber);

// The application's version and build number as the platform knows them.
struct AppVersionInfo {
    QString version;
    QString buildNumber;
};
AppVersionInfo platformAppVersion();

// The version text shown to the user; asked for once.
extern const ValueProvider<QString> appVersionProvider;
