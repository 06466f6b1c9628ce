#include "live_display_window.h"

#include "core/config/app_settings.h"

#include <QDebug>
#include <QDesktopServices>
#include <QTimer>

QUrl liveDisplayUrl()
{
    QString base = AppSettings::webBaseUrl();
    // A fragment already in the setting would put the route after it; the route is ours.
    const qsizetype hash = base.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        base.truncate(hash);
    return QUrl(base + QStringLiteral("#/follow/display"));
}

void openLiveDisplayWindow()
{
    const QUrl url = liveDisplayUrl();
    // The system's launcher may take its time; the caller goes on at once.
    QTimer::singleShot(0, [url] {
        if (!QDesktopServices::openUrl(url))
            qDebug().noquote() << QStringLiteral(
                                      "openLiveDisplayWindow: failed to launch browser → ")
                    + QStringLiteral("no application opened ") + url.toString();
    });
}

const ValueProvider<LiveDisplayOpener> liveDisplayOpenerProvider {
    "liveDisplayOpenerProvider", [](Ref&) -> LiveDisplayOpener { return &openLiveDisplayWindow; }};
