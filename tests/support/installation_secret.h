#pragma once

#include "service/local_service.h"

#include <QDir>
#include <QTemporaryDir>
#include <atomic>

// A path for a new installation secret, in a private folder that lasts as long as the test
// program; each call names another file.
inline QString freshInstallationSecretPath()
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/orlinde-secret-XXXXXX"));
    static std::atomic<int> count = 0;
    return folder.filePath(QStringLiteral("installation-secret-%1").arg(++count));
}

// Options of a local service that makes (and takes) an installation secret at a fresh path.
inline service::LocalServiceOptions withInstallationSecret(
    service::LocalServiceOptions options = {})
{
    options.installationSecretPath = freshInstallationSecretPath();
    return options;
}

// The cheapest Argon2id there is: tests of the password sign-in make many attempts.
inline service::PasswordHashCost cheapPasswordHashes()
{
    return service::PasswordHashCost {.opsLimit = 1, .memLimitBytes = 8192};
}
