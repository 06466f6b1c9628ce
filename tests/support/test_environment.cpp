#include "test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

void prepareTestEnvironment()
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/orlinde-test-XXXXXX"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, (home.path() + QLatin1Char('/') + QLatin1String(var)).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    // The documents folder (the media library lives there) would otherwise be the user's own
    // under $HOME: a test run must neither read nor write it.
    const QString config = home.path() + QStringLiteral("/XDG_CONFIG_HOME");
    QDir().mkpath(config);
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    if (dirs.open(QIODevice::WriteOnly | QIODevice::Truncate))
        dirs.write(
            QStringLiteral("XDG_DOCUMENTS_DIR=\"%1/Documents\"\n").arg(home.path()).toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("OrlindeTests"));
    QCoreApplication::setApplicationName(QStringLiteral("orlinde-tests"));
}
