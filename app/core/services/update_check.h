#pragma once

#include <QObject>
#include <QString>
#include <optional>

class AppcastUpdater;
struct UpdaterEvent;

// One diagnostic report of the update check, as AppErrorHandler sends it.
struct UpdaterReport {
    QString code;
    QString message;
    QString context;

    bool operator==(const UpdaterReport&) const = default;
};

// The one listener of the update check's events: each becomes exactly one report, so the
// maintainers can see how checks go in the field. Keeps no state.
class UpdaterDiagnostics {
public:
    UpdaterDiagnostics() = delete;

    static std::optional<UpdaterReport> describe(const UpdaterEvent& event);
    static void onEvent(const UpdaterEvent& event);
};

// What the person is told of the update check: only that a newer release exists, by its name.
// The root view shows it as a toast; a finding made before the window exists waits here.
class UpdateNotice : public QObject {
    Q_OBJECT
public:
    static UpdateNotice& instance();

    // The newer release found by the last check, or none (up to date, or not checked yet).
    std::optional<QString> newerVersion() const { return m_newerVersion; }
    void found(const QString& version);

    // "Orlinde <version> is available."
    static QString message(const QString& version);

signals:
    void newerVersionFound(const QString& version);

private:
    UpdateNotice() = default;
    std::optional<QString> m_newerVersion;
};

// "<update site>/updates/appcast.xml", the site being a setting.
QString updateFeedUrl();

// Sets up the process-wide update check against the feed and asks for one check in the
// background; scheduled checks stay off. Returns once the check has been asked for. A failed
// set-up is reported as "update-001" and the program runs on without an update check. Only
// reports: nothing is ever downloaded or installed.
void initAutoUpdater();

// The same steps on a given updater and feed address. Feeds are read off the UI loop.
void initAutoUpdater(AppcastUpdater& updater, const QString& feedUrl);
