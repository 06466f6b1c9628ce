/*
 * Builds the address of the web follow display and opens it in the browser with a freshly issued
 * pairing secret. The opener provider binds the API client and the launcher into one call, which
 * answers with an empty string on success or a message for the operator.
 */
#include "live_display_window.h"

#include "core/config/app_settings.h"
#include "core/services/api_client_provider.h"
#include "core/services/api_exception.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QDesktopServices>
#include <QJsonObject>

namespace {

// For a setting of "base#/old" the '#' is at index 4, so "base" is left and the caller appends its
// own route.
QString displayPageBase()
{
    QString base = AppSettings::webBaseUrl();
    // A fragment already in the setting would put the route after it; the route is ours.
    const qsizetype hash = base.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        base.truncate(hash);
    return base;
}

} // namespace

QUrl liveDisplayUrl()
{
    return QUrl(displayPageBase() + QStringLiteral("#/follow/display"));
}

QUrl liveDisplayUrl(const QString& secret)
{
    return QUrl(displayPageBase() + QStringLiteral("#/follow/display/") + secret);
}

// The client is held by reference across the wait and must outlive the task; the launcher is a
// copy kept by the coroutine. Only the two exception types below become messages, others reach the
// caller.
QCoro::Task<QString> openLiveDisplayWindow(ApiClient& api, BrowserLauncher launch)
{
    const QString notSignedIn = QStringLiteral("The browser window could not be signed in: ");
    QString secret;
    try {
        auto request = api.post(QStringLiteral("/api/v1/follow/window-links"));
        const QJsonObject issued = co_await std::move(request);
        secret = issued.value(u"secret").toString();
    } catch (const ApiException& refused) {
        co_return notSignedIn + refused.message;
    } catch (const TransportException&) {
        co_return notSignedIn + QStringLiteral("the service cannot be reached.");
    }
    // A missing or non-text secret also reads as empty, and the browser is then not opened.
    if (secret.isEmpty())
        co_return notSignedIn + QStringLiteral("the service gave no sign-in.");
    // The secret stays out of the log: the address is written without it.
    if (!launch || !launch(liveDisplayUrl(secret))) {
        qDebug().noquote() << QStringLiteral("openLiveDisplayWindow: failed to launch browser → ")
                + QStringLiteral("no application opened ") + liveDisplayUrl().toString();
        co_return QStringLiteral("No web browser could be opened on this computer.");
    }
    co_return QString();
}

const ValueProvider<BrowserLauncher> browserLauncherProvider {
    "browserLauncherProvider", [](Ref&) -> BrowserLauncher {
        return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }};

const ValueProvider<LiveDisplayOpener> liveDisplayOpenerProvider {
    "liveDisplayOpenerProvider", [](Ref& ref) -> LiveDisplayOpener {
        // The one client is never rebuilt (see apiClientProvider): it outlives every opening.
        ApiClient& api = ref.read(apiClientProvider);
        BrowserLauncher launch = ref.read(browserLauncherProvider);
        return [&api, launch] { return openLiveDisplayWindow(api, launch); };
    }};
