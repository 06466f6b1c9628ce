#pragma once

#include "platform/state/provider.h"

#include <QString>
#include <QStringList>
#include <QUrl>

// Where the streaming speech service listens, and how a connection to it is addressed.
namespace SttEndpoint {

// The setting naming the service's address ("ws://host:port" or "wss://host"); unset, the
// local stand-in on its loopback port.
inline constexpr auto kUrlKey = "orlinde_stt_url";
inline constexpr auto kDefaultUrl = "ws://127.0.0.1:8767";
inline constexpr auto kPath = "/v1/listen";
// The close code with which the service turns away a stream over its account's or its own
// limit of open streams; the close reason says which. Reconnecting would only be refused again.
inline constexpr int kStreamLimitCloseCode = 4029;
// The close code of a stream whose recogniser could not start; the reason says why. It would not
// start for a reconnect either.
inline constexpr int kRecogniserUnavailableCloseCode = 4503;

// The setting's value, or the default when it is unset or empty.
QString configuredBaseUrl();

// The streaming address for the model: the base's host and port, the path "/v1/listen" and
// the query parameters in their fixed order. The key travels in the clear over "ws", so that
// is kept to a loopback host; any other host is spoken to over "wss".
QUrl listenUrl(const QString& baseUrl, const QString& model);

// "bearer" for a key shaped like a JSON Web Token (it begins with "ey"), else "token"; then the
// key itself.
QStringList subprotocols(const QString& key);

} // namespace SttEndpoint

// The base address the controller connects to; tests point it at an in-process stand-in.
extern const ValueProvider<QString> sttBaseUrlProvider;
