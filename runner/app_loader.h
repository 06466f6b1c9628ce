#pragma once

#include <QLibrary>
#include <QString>
#include <functional>

class ChannelMessenger;
class MainWindow;
class QApplication;
class QTextStream;
class QWidget;

// The application's entry as the executable calls it (see app/app_main.h).
using AppEntry = std::function<int(ChannelMessenger*, QWidget*)>;

// Either the entry, or why it could not be had.
struct AppEntryLookup {
    AppEntry entry;
    QString error;
};

// libapp.so, loaded from one absolute path and kept loaded for the life of the process.
class AppLibrary {
public:
    static constexpr const char* entrySymbol = "orlinde_app_main";

    // libapp.so beside the executable; never looked up in the working directory.
    static QString defaultPath();

    explicit AppLibrary(QString path = defaultPath());

    AppEntryLookup resolveEntry();

private:
    QString m_path;
    QLibrary m_library;
};

// Names the organisation and the application (where preferences are kept) and makes closing
// its last window quit it. main() calls it first.
void configureApplication(QApplication& app);

// Runs the entry in `window`. Returns 0 when the application started; otherwise writes a
// message to `errors` and returns a non-zero exit status.
int startApp(const AppEntryLookup& lookup, ChannelMessenger& messenger, MainWindow& window,
    QTextStream& errors);
