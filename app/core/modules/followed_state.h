#pragma once

// What of this device's state follows the user to their other signed-in devices over the
// session channel. The follow feature sends and applies it; the feature that owns each piece
// says how to read, watch and apply it, in its module (FeatureModule::followed*), so follow
// needs to know nothing of the features above it.

#include "core/json/ordered_json.h"
#include "platform/state/provider_container.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <optional>

// A member of the preferences event ("client-user-prefs") that a feature above follow owns.
struct FollowedPreference {
    // The member's name in the event.
    QString member;
    // Where it stands among the followed members (a PreferencesPosition value).
    int position = 0;
    // The value to send.
    std::function<OrderedJson(ProviderContainer&)> current;
    // Applies a value another device sent; one it cannot read leaves this device's as it is.
    std::function<void(ProviderContainer&, const QJsonValue&)> applyRemote;
    // Calls back on each change made on this device, never on one applyRemote made.
    std::function<ProviderSubscription(ProviderContainer&, std::function<void()>)> watchLocal;
};

// The sermon session as it follows: the transcript lines, detections and timer made here go out,
// the ones another device sent are shown as they came, and a takeover elsewhere stops this one.
struct FollowedSession {
    // Calls back with each transcript line and each newest detection added on this device from
    // the moment of the call (added ones that were received are not told).
    std::function<ProviderSubscription(ProviderContainer&,
        std::function<void(const QString& line)> onLine,
        std::function<void(const QJsonObject& detection)> onDetection)>
        watchTranscript;
    std::function<void(ProviderContainer&, const QString& line)> receiveLine;
    std::function<void(ProviderContainer&, const QJsonObject& detection)> receiveDetection;

    // When the session started; none when it is not running.
    std::function<std::optional<QDateTime>(ProviderContainer&)> startedAt;
    // True only while applyRemoteStart changes it.
    std::function<bool(ProviderContainer&)> applyingRemoteStart;
    std::function<ProviderSubscription(ProviderContainer&, std::function<void()>)> watchStart;
    std::function<void(ProviderContainer&, std::optional<QDateTime>)> applyRemoteStart;

    // Another device took the session over.
    std::function<QCoro::Task<void>(ProviderContainer&)> kickedFromElsewhere;
};
