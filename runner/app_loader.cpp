#include "app_loader.h"

#include "app/app_main.h"
#include "main_window.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTextStream>

namespace {

using AppMainFunction = decltype(&orlinde_app_main);

// Builds that named no organisation wrote their preferences where Qt puts a nameless one (and
// reported every write as failed). Their values move over once, into a store still empty.
void adoptPreferencesWrittenWithoutOrganisation()
{
    QSettings settings;
    if (!settings.allKeys().isEmpty())
        return;
    QSettings earlier(QSettings::NativeFormat, QSettings::UserScope,
        QStringLiteral("Unknown Organization"), QCoreApplication::applicationName());
    const QStringList keys = earlier.allKeys();
    if (keys.isEmpty())
        return;
    for (const QString& key : keys)
        settings.setValue(key, earlier.value(key));
    settings.sync();
    // Emptied once they are safely over, so they never come back over a store cleared later.
    if (settings.status() == QSettings::NoError)
        earlier.clear();
}

} // namespace

QString AppLibrary::defaultPath()
{
    const QString folder = QCoreApplication::applicationDirPath();
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(QStringLiteral("libapp.so"));
}

AppLibrary::AppLibrary(QString path)
    : m_path(std::move(path))
{ }

AppEntryLookup AppLibrary::resolveEntry()
{
    // A relative name would let the loader search the working directory and the library path.
    if (m_path.isEmpty() || !QFileInfo(m_path).isAbsolute()) {
        return {{},
            QStringLiteral("the application library needs an absolute path, got \"%1\"")
                .arg(m_path)};
    }
    m_library.setFileName(m_path);
    if (!m_library.load())
        return {{}, m_library.errorString()};
    const auto function = reinterpret_cast<AppMainFunction>(m_library.resolve(entrySymbol));
    if (!function) {
        // QLibrary leaves a failed resolve without a useful error of its own.
        return {{},
            QStringLiteral("Cannot resolve symbol \"%1\" in %2: %3")
                .arg(QLatin1String(entrySymbol), m_library.fileName(), m_library.errorString())};
    }
    return {function, {}};
}

void configureApplication(QApplication& app)
{
    // QSettings and the per-application folders are named after both; without an organisation
    // every preference write reports an access error.
    QApplication::setOrganizationName(QStringLiteral("Orlinde"));
    QApplication::setApplicationName(QStringLiteral("Orlinde"));
    QApplication::setApplicationVersion(QStringLiteral(ORLINDE_VERSION));
    app.setQuitOnLastWindowClosed(true);
    adoptPreferencesWrittenWithoutOrganisation();
}

int startApp(const AppEntryLookup& lookup, ChannelMessenger& messenger, MainWindow& window,
    QTextStream& errors)
{
    if (!lookup.entry) {
        errors << "Orlinde cannot start: the application library could not be loaded: "
               << lookup.error << Qt::endl;
        return 1;
    }
    const int status = lookup.entry(&messenger, window.contentArea());
    if (status != 0) {
        errors << "Orlinde cannot start: the application's entry failed with status " << status
               << Qt::endl;
    }
    return status;
}
