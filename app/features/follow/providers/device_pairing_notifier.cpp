/*
 * Issues and withdraws pairing codes, and keeps the paired devices and network settings in one
 * published state. A new code starts a one-second countdown; its ticks lower the remaining time
 * and at intervals launch a device refresh, which can also end the code early. Coroutines that use
 * the notifier after a wait first check through a QPointer that it still exists. Requests are
 * numbered so that a late answer cannot overwrite a newer one, and most failures end up as text in
 * the state's error.
 */
#include "features/follow/providers/device_pairing_notifier.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/api_exception.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/state/ref.h"
#include "platform/time/clock.h"

#include <QJsonArray>
#include <QPointer>

namespace {

const QString kPairingSource = QStringLiteral("device-pairing");

// An entry that is not a string becomes an empty text instead of being dropped, so the list keeps
// the array's length. A missing array gives an empty list.
QStringList textsOf(const QJsonArray& array)
{
    QStringList texts;
    for (const QJsonValue& value : array)
        texts.append(value.toString());
    return texts;
}

// The service's own words where it sent some (a refused address, an expired code).
QString pairingFailureText(std::exception_ptr error)
{
    // Rethrowing is the way to sort a stored exception by type. The pointer must not be null, so
    // callers pass current_exception() from inside a catch block.
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& refused) {
        return refused.message;
    } catch (const TransportException&) {
        return QStringLiteral("The service cannot be reached.");
    } catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

} // namespace

DevicePairingNotifier::DevicePairingNotifier(Ref& ref)
    : m_ref(ref)
{
    m_countdown = ref.read(clockProvider).createTimer(TimerMode::repeating, [this] { tick(); });
    // The dispose callback may run after the notifier is gone, so it holds a guarded pointer
    // instead of this.
    QPointer<DevicePairingNotifier> self(this);
    ref.onDispose([self] {
        if (self)
            self->m_countdown->stop();
    });
}

DevicePairingNotifier::~DevicePairingNotifier() = default;

// The change works on a copy that is published once, so listeners see several fields change
// together and never a half-made state.
void DevicePairingNotifier::update(const std::function<void(DevicePairingState&)>& change)
{
    DevicePairingState next = state();
    change(next);
    setState(std::move(next));
}

// Touches only the error and leaves the other fields as they were. An unreachable service during
// newCode gives "No code: The service cannot be reached."
void DevicePairingNotifier::failed(const QString& what, std::exception_ptr error)
{
    const QString text = what + QStringLiteral(": ") + pairingFailureText(error);
    update([&](DevicePairingState& next) { next.error = text; });
}

QCoro::Task<void> DevicePairingNotifier::newCode()
{
    QPointer<DevicePairingNotifier> self(this);
    ApiClient& api = m_ref.read(apiClientProvider);
    QJsonObject issued;
    try {
        auto request = api.post(QStringLiteral("/api/v1/follow/pairing-codes"));
        issued = co_await std::move(request);
    } catch (...) {
        if (self)
            self->failed(QStringLiteral("No code"), std::current_exception());
        co_return;
    }
    // The notifier can be destroyed during the wait. Past this point the code uses its members, so
    // it has to stop here if that happened.
    if (!self)
        co_return;
    update([&](DevicePairingState& next) {
        next.code = issued.value(u"code").toString();
        // A missing or non-numeric expires_in reads as 0; the first tick then computes -1 and
        // clears the code.
        next.secondsLeft = issued.value(u"expires_in").toInt();
        next.codeEnded = false;
        next.followUrls = textsOf(issued.value(u"follow_urls").toArray());
        next.pairUrls = textsOf(issued.value(u"pair_urls").toArray());
        next.error.clear();
    });
    // The interval has to stay at one second, because each tick takes exactly 1 off secondsLeft.
    m_countdown->start(std::chrono::seconds(1));
    auto refresh = refreshDevices();
    co_await std::move(refresh);
}

QCoro::Task<void> DevicePairingNotifier::withdrawCode()
{
    // Stopped before the state is cleared, so that no tick works on a withdrawn code.
    m_countdown->stop();
    // Has to be read before the update below empties the code. It decides whether the service is
    // asked at all.
    const bool hadCode = !state().code.isEmpty();
    // The pairing addresses go with the code, while followUrls stays, since following does not
    // depend on a code being open.
    update([](DevicePairingState& next) {
        next.code.clear();
        next.secondsLeft = 0;
        next.codeEnded = false;
        next.pairUrls.clear();
    });
    if (!hadCode)
        co_return;
    ApiClient& api = m_ref.read(apiClientProvider);
    // Nothing of the notifier is used after this wait, so no guard is needed here.
    try {
        auto request = api.del(QStringLiteral("/api/v1/follow/pairing-codes"));
        co_await std::move(request);
    } catch (...) {
        // It runs out by itself within two minutes.
        UncaughtErrors::logSwallowed("[follow] ending the pairing code");
    }
}

// Runs once a second while a code is open. From 2 seconds left it publishes 1; from 1 it reaches
// 0, stops the timer and clears the code.
void DevicePairingNotifier::tick()
{
    const int left = state().secondsLeft - 1;
    if (left <= 0) {
        m_countdown->stop();
        update([](DevicePairingState& next) {
            next.code.clear();
            next.secondsLeft = 0;
            next.codeEnded = false;
            next.pairUrls.clear();
        });
        return;
    }
    update([left](DevicePairingState& next) { next.secondsLeft = left; });
    // Polls when the remaining time is a multiple of the interval: if that were 5, a count
    // starting at 12 would poll at 10 and at 5. The launch does not wait for the answer, so polls
    // can overlap.
    if (left % kDevicePollSeconds == 0)
        launch(refreshDevices(), kPairingSource);
}

QCoro::Task<void> DevicePairingNotifier::refreshDevices()
{
    QPointer<DevicePairingNotifier> self(this);
    ApiClient& api = m_ref.read(apiClientProvider);
    // Numbers the request in the order of asking, because answers may arrive in another order.
    const quint64 asked = ++m_deviceRequests;
    QJsonObject answer;
    try {
        auto request = api.get(QStringLiteral("/api/v1/follow/devices"));
        answer = co_await std::move(request);
    } catch (...) {
        if (self)
            self->failed(QStringLiteral("Paired devices"), std::current_exception());
        co_return;
    }
    // Drops an answer older than the one already shown. If request 3 is answered before request 2,
    // m_devicesShown is 3 and the answer to 2 is ignored.
    if (!self || asked < m_devicesShown)
        co_return;
    m_devicesShown = asked;
    QList<PairedDevice> devices;
    for (const QJsonValue& value : answer.value(u"data").toArray()) {
        // Missing fields do not drop the device: the id reads as 0, the name as empty, and an
        // unreadable time becomes an invalid QDateTime.
        devices.append(PairedDevice {.id = value[u"id"].toInteger(),
            .name = value[u"name"].toString(),
            .pairedAt = QDateTime::fromString(value[u"paired_at"].toString(), Qt::ISODateWithMs),
            .lastSeenAt
            = QDateTime::fromString(value[u"last_seen_at"].toString(), Qt::ISODateWithMs)});
    }
    // Compared before the update, which moves the new list into the state. With one device known
    // and two in the answer, this is true.
    const bool someonePaired = devices.size() > state().devices.size();
    update([&](DevicePairingState& next) {
        // A code pairs one device: once a new one shows up, the code is spent.
        if (someonePaired && !next.code.isEmpty()) {
            next.code.clear();
            next.secondsLeft = 0;
            next.codeEnded = false;
            next.pairUrls.clear();
        }
        next.devices = std::move(devices);
    });
    if (someonePaired)
        m_countdown->stop();
    // Without an open code there is no pairing to ask about. This also ends the call when the
    // update above has just spent the code.
    if (state().code.isEmpty())
        co_return;
    // Wrong codes entered elsewhere may have ended the six digits before their time; the QR
    // code pairs until the pairing itself ends.
    QJsonObject status;
    try {
        auto request = api.get(QStringLiteral("/api/v1/follow/pairing-codes"));
        status = co_await std::move(request);
    } catch (...) {
        // Left without an error text: the code and the countdown stay as they are, and a later
        // poll can ask again.
        co_return;
    }
    if (!self)
        co_return;
    // A missing field counts as true here and for code_active, so an incomplete answer does not
    // end a code.
    if (status.value(u"active").toBool(true)) {
        // With active true and code_active false, only codeEnded is set; the code, its time and
        // the pairing addresses remain. The check on codeEnded avoids publishing the same state at
        // every poll.
        if (!status.value(u"code_active").toBool(true) && !state().codeEnded)
            update([](DevicePairingState& next) { next.codeEnded = true; });
        co_return;
    }
    // The pairing itself is over, so the state is cleared just as when the countdown runs out.
    m_countdown->stop();
    update([](DevicePairingState& next) {
        next.code.clear();
        next.secondsLeft = 0;
        next.codeEnded = false;
        next.pairUrls.clear();
    });
}

QCoro::Task<void> DevicePairingNotifier::revoke(qint64 deviceId)
{
    QPointer<DevicePairingNotifier> self(this);
    ApiClient& api = m_ref.read(apiClientProvider);
    try {
        auto request = api.del(QStringLiteral("/api/v1/follow/devices/%1").arg(deviceId));
        co_await std::move(request);
    } catch (...) {
        if (self)
            self->failed(QStringLiteral("Not revoked"), std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    // The device leaves the list only after the service has accepted the request; a failure keeps
    // it listed. An id that is not in the list removes nothing.
    update([deviceId](DevicePairingState& next) {
        next.devices.removeIf(
            [deviceId](const PairedDevice& device) { return device.id == deviceId; });
        next.error.clear();
    });
}

QCoro::Task<void> DevicePairingNotifier::loadNetwork()
{
    QPointer<DevicePairingNotifier> self(this);
    // Shares its counter with setNetwork, so the latest call of either kind wins. If a load is
    // number 4 and a save then becomes 5, the answer to 4 finds 5 in the counter and is ignored.
    const quint64 request = ++m_networkRequests;
    ApiClient& api = m_ref.read(apiClientProvider);
    QJsonObject answer;
    try {
        // This name hides the outer number only inside the try block. The catch clauses and the
        // check after them compare the number.
        auto request = api.get(QStringLiteral("/api/v1/follow/network"));
        answer = co_await std::move(request);
    } catch (const ApiException& error) {
        // Only administrators see the machine's addresses; the pairing code's answer still
        // tells everyone where devices follow.
        if (error.statusCode != 403 && self && self->m_networkRequests == request)
            self->failed(QStringLiteral("Network"), std::current_exception());
        co_return;
    } catch (...) {
        if (self && self->m_networkRequests == request)
            self->failed(QStringLiteral("Network"), std::current_exception());
        co_return;
    }
    if (!self || m_networkRequests != request)
        co_return;
    // While a code is open, the follow addresses that came with it are kept; only without one are
    // they taken from this answer.
    update([&](DevicePairingState& next) {
        next.networkEnabled = answer.value(u"enabled").toBool();
        next.listenAddress = answer.value(u"listen_address").toString();
        if (next.code.isEmpty())
            next.followUrls = textsOf(answer.value(u"follow_urls").toArray());
    });
}

// The address is taken by value, so the coroutine has its own copy however long the caller's
// string lives.
QCoro::Task<void> DevicePairingNotifier::setNetwork(bool enabled, QString listenAddress)
{
    QPointer<DevicePairingNotifier> self(this);
    const quint64 request = ++m_networkRequests;
    ApiClient& api = m_ref.read(apiClientProvider);
    QJsonObject answer;
    try {
        const QJsonObject body {{QStringLiteral("enabled"), enabled},
            {QStringLiteral("listen_address"), listenAddress.trimmed()}};
        auto request = api.put(QStringLiteral("/api/v1/follow/network"), body);
        answer = co_await std::move(request);
    } catch (...) {
        // A save overtaken by a newer load or save fails silently, since its error would describe
        // a request that no longer matters.
        if (self && self->m_networkRequests == request)
            self->failed(QStringLiteral("Network"), std::current_exception());
        co_return;
    }
    if (!self || m_networkRequests != request)
        co_return;
    // Publishes what the service answered, not what was sent, so the state shows the settings as
    // it reported them. Unlike loadNetwork, this replaces the follow addresses even while a code
    // is open.
    update([&](DevicePairingState& next) {
        next.networkEnabled = answer.value(u"enabled").toBool();
        next.listenAddress = answer.value(u"listen_address").toString();
        next.followUrls = textsOf(answer.value(u"follow_urls").toArray());
        next.error.clear();
    });
}

const NotifierProvider<DevicePairingNotifier> devicePairingProvider {
    "devicePairingProvider", [](Ref& ref) { return std::make_unique<DevicePairingNotifier>(ref); }};
