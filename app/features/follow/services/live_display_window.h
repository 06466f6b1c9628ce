#pragma once

#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>

class ApiClient;

// The follow display page of the web application: the web base address (a setting) followed by
// the route fragment "#/follow/display".
QUrl liveDisplayUrl();
// The same page signed in by a pairing secret, which rides after the route in the fragment: a
// browser never sends the fragment, and the page posts the secret and drops it from the address.
QUrl liveDisplayUrl(const QString& secret);

// Asks the system to open an address in the default browser; false when nothing could open it.
using BrowserLauncher = std::function<bool(const QUrl&)>;
extern const ValueProvider<BrowserLauncher> browserLauncherProvider;

// Opens the follow display page in the default browser, signed in as a paired device of the
// signed-in user: the service gives a short-lived secret that pairs once, and the page takes it
// on load, so the window follows at once without a password. An empty answer when the browser
// was asked to open the page; else what the operator is told (the service refused or could not
// be reached, or no browser opened), and nothing was opened.
QCoro::Task<QString> openLiveDisplayWindow(ApiClient& api, BrowserLauncher launch);

// What the casting controller calls to open the page (see openLiveDisplayWindow for its
// answer). Tests put their own in its place (one that records, fails or throws).
using LiveDisplayOpener = std::function<QCoro::Task<QString>()>;
extern const ValueProvider<LiveDisplayOpener> liveDisplayOpenerProvider;
