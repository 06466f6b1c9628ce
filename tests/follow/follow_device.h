#pragma once

#include "core/providers/error_reporting_provider.h"
#include "core/services/realtime/realtime_client.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock.h"

#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <memory>

class RealtimeChannel;

// One signed-in device of the user: its own container with a test clock, the keyring in memory
// holding the service's bearer token, reports collected instead of sent, and a verses holder
// that reads every chapter from a fixed list.
struct FollowDevice {
    FollowDevice(const QString& baseUrl, const QString& token);
    ~FollowDevice();

    // Restores the stored session; true once signed in.
    bool signIn();
    std::shared_ptr<ReverbClient> client();
    QString channel() const;
    // Brings up the preferences publisher as the main shell does, and waits until it listens
    // on a confirmed channel.
    bool startPrefsPublisher();

    ProviderContainer container;
    FakeClock& clock;
    QStringList reports;
};

// Every event a device's channel stream delivers.
struct ChannelLog {
    explicit ChannelLog(RealtimeChannel* channel);
    QList<QJsonValue> named(const QString& event) const;
    QStringList names() const;

    QList<RealtimeEvent> events;
    QObject context;
};

// The event passMarker() sends; nothing in the program listens for it.
inline constexpr auto kMarkerEvent = "client-test-marker";

// Sends a marker from `from` on the user's channel and waits until `to` hears it. The service
// relays each connection's events in the order they came, to each device in that order, so by
// then everything `from` sent before has been relayed, and what of it `to` hears has arrived.
bool passMarker(FollowDevice& from, FollowDevice& to);
