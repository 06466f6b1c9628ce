/*
 * Turns the updater's events into diagnostic reports and a notice for the user, and starts a
 * single background check. The initAutoUpdater without arguments builds the process-wide updater
 * and passes it to the overload, which connects the listener, installs the feed reader and asks
 * for the check. Events then reach UpdaterDiagnostics::onEvent, which reports what describe makes
 * of them and hands the name of a newer release to UpdateNotice.
 */
#include "update_check.h"

#include "core/config/app_settings.h"
#include "core/services/app_error_handler.h"
#include "platform/async/off_loop.h"
#include "platform/updates/appcast_updater.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

QString orNull(const std::optional<QString>& text)
{
    return text.value_or(QStringLiteral("null"));
}

// A feed is read on a worker thread: even one at the size limit must not hold the window still.
QCoro::Task<Appcast> readUpdateFeedOffLoop(QByteArray xml)
{
    // The bytes are moved into the lambda, so the worker reads a buffer of its own rather than
    // this coroutine's parameter.
    auto reading = offLoop([xml = std::move(xml)] { return parseAppcast(xml); });
    Appcast appcast = co_await std::move(reading);
    co_return appcast;
}

// A missing item or version becomes "?", so an incomplete event still gives a readable report.
QString versionOf(const UpdaterEvent& event)
{
    if (event.item && event.item->version)
        return *event.item->version;
    return QStringLiteral("?");
}

} // namespace

// Only builds the text and sends nothing; onEvent does the sending. A kind outside the four cases
// gives nullopt, and no report goes out.
std::optional<UpdaterReport> UpdaterDiagnostics::describe(const UpdaterEvent& event)
{
    switch (event.kind) {
    case UpdaterEventKind::error:
        return UpdaterReport {QStringLiteral("update-002"),
            event.error.value_or(QStringLiteral("unknown")),
            QStringLiteral("Sparkle/WinSparkle internal error")};
    case UpdaterEventKind::checkingForUpdate:
        // The event may carry no appcast; the count is then 0, the same text as for an empty feed.
        return UpdaterReport {QStringLiteral("update-003"), QStringLiteral("checking for update"),
            QStringLiteral("feed has %1 items")
                .arg(event.appcast ? event.appcast->items.size() : 0)};
    case UpdaterEventKind::updateAvailable:
        return UpdaterReport {QStringLiteral("update-004"),
            QStringLiteral("update available: ") + versionOf(event),
            QStringLiteral("displayVersion=")
                + orNull(event.item ? event.item->displayVersion : std::nullopt)
                + QStringLiteral(" fileURL=")
                + orNull(event.item ? event.item->fileUrl : std::nullopt)};
    case UpdaterEventKind::updateNotAvailable: {
        QString message = QStringLiteral("no update available");
        // An error carried by the event is added in brackets, as in "no update available
        // (timeout)".
        if (event.error)
            message += QStringLiteral(" (") + *event.error + QLatin1Char(')');
        return UpdaterReport {
            QStringLiteral("update-005"), message, QStringLiteral("up to date or check failed")};
    }
    }
    return std::nullopt;
}

void UpdaterDiagnostics::onEvent(const UpdaterEvent& event)
{
    if (const std::optional<UpdaterReport> report = describe(event))
        AppErrorHandler::report(report->code, report->message, report->context);
    // The report above goes out even for a release without a name; the notice needs one. A display
    // version that is present but blank is not replaced by the version number, so it raises no
    // notice.
    if (event.kind == UpdaterEventKind::updateAvailable && event.item) {
        // The name a person knows the release by, else its version number.
        const std::optional<QString> name
            = event.item->displayVersion ? event.item->displayVersion : event.item->version;
        if (name && !name->trimmed().isEmpty())
            UpdateNotice::instance().found(name->trimmed());
    }
}

UpdateNotice& UpdateNotice::instance()
{
    static UpdateNotice notice;
    return notice;
}

void UpdateNotice::found(const QString& version)
{
    // An empty optional equals no string, so the first finding gets through. The same version
    // found again right after emits nothing.
    if (m_newerVersion == version)
        return;
    // Stored before the signal, so a slot that calls newerVersion() already sees the new value.
    m_newerVersion = version;
    emit newerVersionFound(version);
}

QString UpdateNotice::message(const QString& version)
{
    return QStringLiteral("Orlinde %1 is available.").arg(version);
}

QString updateFeedUrl()
{
    return AppSettings::updateSiteUrl() + QStringLiteral("/updates/appcast.xml");
}

void initAutoUpdater(AppcastUpdater& updater, const QString& feedUrl)
{
    // Listening comes first and stays, whatever happens to the set-up.
    QObject::connect(
        &updater, &AppcastUpdater::eventRaised, &updater, &UpdaterDiagnostics::onEvent);
    updater.setFeedReader(readUpdateFeedOffLoop);
    try {
        updater.setFeedUrl(feedUrl);
        updater.setScheduledCheckInterval(0);
        updater.checkForUpdatesInBackground();
    } catch (const std::exception& error) {
        AppErrorHandler::report(QStringLiteral("update-001"), error,
            QStringLiteral("update check set-up and feed fetch (%1)").arg(feedUrl));
    } catch (...) {
        AppErrorHandler::report(QStringLiteral("update-001"), QStringLiteral("unknown error"),
            QStringLiteral("update check set-up and feed fetch (%1)").arg(feedUrl));
    }
}

void initAutoUpdater()
{
    static QPointer<AppcastUpdater> updater;
    // A second call finds the updater and leaves. The QPointer turns null when the updater is
    // deleted, so it cannot dangle.
    if (updater || !QCoreApplication::instance())
        return;
    // Releases are numbered by the version alone; a "+<build>" part does not order them.
    const QString version
        = QCoreApplication::applicationVersion().section(QLatin1Char('+'), 0, 0).trimmed();
    // The application is the parent, but the post routine below deletes the updater earlier. A
    // deleted child leaves its parent's list, so it is not deleted twice.
    updater = new AppcastUpdater(version, QString::fromLatin1(AppErrorHandler::kPlatform),
        systemClock(), QCoreApplication::instance());
    // Gone at the start of the application's teardown, not after it, with its network thread.
    qAddPostRoutine([] { delete updater.data(); });
    // "1.4.0+27" was cut to "1.4.0" above; "+27" alone ends up empty here. The updater already
    // exists by now, so later calls return at the top and do not repeat this report.
    if (version.isEmpty()) {
        AppErrorHandler::report(QStringLiteral("update-001"),
            QStringLiteral(
                "the program's version is unknown, so no release can be compared with it"),
            QStringLiteral("update check set-up and feed fetch (%1)").arg(updateFeedUrl()));
        return;
    }
    initAutoUpdater(*updater, updateFeedUrl());
}
