#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace service {

// Whether the service also serves devices on the church's network: its HTTP API, the follow
// page and the realtime endpoint then listen on the machine's network addresses as well as on
// loopback. The speech endpoint never leaves loopback.
struct NetworkFollowSettings {
    bool enabled = false;
    // One address of this machine; empty: every address it has.
    QString listenAddress;

    bool operator==(const NetworkFollowSettings&) const = default;
};

// What the routes see of it; the service holds the listeners.
class NetworkFollow {
public:
    virtual ~NetworkFollow() = default;
    virtual NetworkFollowSettings networkFollowSettings() const = 0;
    // Listens as the settings say and keeps them for the next start; the reason it could not
    // (and nothing changed) otherwise.
    virtual QString applyNetworkFollow(const NetworkFollowSettings& settings) = 0;
    // The network addresses listened on now, besides loopback.
    virtual QList<QHostAddress> networkAddresses() const = 0;
    // "http://<address>:<port>" for each of them, or the loopback address when there are none.
    virtual QStringList followBaseUrls() const = 0;
};

} // namespace service
