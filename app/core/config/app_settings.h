#pragma once

#include <QString>

// Addresses of the outside services are settings (QSettings), never command line options.
// Their defaults point at the local service on its fixed loopback port, so the program runs
// end to end on one machine with no configuration.
namespace AppSettings {

inline constexpr auto kLocalServiceBaseUrl = "http://127.0.0.1:8765";

inline constexpr auto kApiBaseUrlKey = "orlinde_api_base_url";

// The value stored under the key, or the default when the key is unset or empty; a trailing
// slash is dropped so paths can be appended directly.
QString apiBaseUrl();

// The product's web site, which publishes the software-update feed under /updates/appcast.xml.
// The local service stands in for it.
inline constexpr auto kUpdateSiteUrlKey = "orlinde_update_site_url";
QString updateSiteUrl();

// Sign-in: the two OAuth clients and the identity provider's endpoints. The defaults are the
// local service's identity provider and the clients it knows.
inline constexpr auto kGoogleDesktopClientIdKey = "orlinde_google_desktop_client_id";
inline constexpr auto kGoogleServerClientIdKey = "orlinde_google_server_client_id";
inline constexpr auto kOAuthAuthorizationUrlKey = "orlinde_oauth_authorization_url";
inline constexpr auto kOAuthTokenUrlKey = "orlinde_oauth_token_url";
inline constexpr auto kDefaultGoogleDesktopClientId = "orlinde-desktop";
inline constexpr auto kDefaultGoogleServerClientId = "orlinde-service";

QString googleDesktopClientId();
QString googleServerClientId();
// Unset: "<apiBaseUrl>/oauth/authorize" and "<apiBaseUrl>/oauth/token".
QString oauthAuthorizationUrl();
QString oauthTokenUrl();

// The local service's installation secret, with which the program on this computer signs in
// without a question. Unset: "installation-secret" in the service's data folder
// ("<XDG data home>/orlinde-service", where scripts/run keeps it).
inline constexpr auto kInstallationSecretFileKey = "orlinde_installation_secret_file";
QString installationSecretFile();

} // namespace AppSettings

// The service's web application, which a browser or a second computer opens to follow the
// presenter. Unset: the local service's "<apiBaseUrl>/web/".
namespace AppSettings {
inline constexpr auto kWebBaseUrlKey = "orlinde_web_base_url";
QString webBaseUrl();
} // namespace AppSettings
