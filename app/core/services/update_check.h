#pragma once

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

// "<update site>/updates/appcast.xml", the site being a setting.
QString updateFeedUrl();

// Sets up the process-wide update check against the feed and asks for one check in the
// background; scheduled checks stay off. Returns once the check has been asked for. A failed
// set-up is reported as "update-001" and the program runs on without an update check. Only
// reports: nothing is ever downloaded or installed.
void initAutoUpdater();

// The same steps on a given updater and feed address.
void initAutoUpdater(AppcastUpdater& updater, const QString& feedUrl);
