#pragma once

#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class ClockTimer;
class Ref;

// A phone or tablet paired to follow the user's live picture.
struct PairedDevice {
    qint64 id = 0;
    QString name;
    QDateTime pairedAt;
    QDateTime lastSeenAt;

    bool operator==(const PairedDevice&) const = default;
};

struct DevicePairingState {
    // The code out now; empty when there is none (never asked, used, expired or withdrawn).
    QString code;
    int secondsLeft = 0;
    // Wrong guesses from elsewhere ended the six digits early; the QR code still pairs.
    bool codeEnded = false;
    // Where a device opens the follow page to enter the code; the first is shown as text.
    QStringList followUrls;
    // The same addresses with the pairing's secret, which pair without the code; the first is
    // drawn as the QR code. Empty when there is no code out.
    QStringList pairUrls;
    QList<PairedDevice> devices;
    // "Let devices on this network follow" and the address to listen on (empty: all).
    bool networkEnabled = false;
    QString listenAddress;
    QString error;

    QString followUrl() const { return followUrls.value(0); }
    QString pairUrl() const { return pairUrls.value(0); }
    bool operator==(const DevicePairingState&) const = default;
};

// Pairing devices by a code, the list of paired devices with their revocation, and whether the
// service listens on the network: the service keeps all of it; this holds what it said last.
// While a code is out it counts down each second and looks for newly paired devices, so that
// the code goes away once a device used it.
class DevicePairingNotifier : public Notifier<DevicePairingState> {
    Q_OBJECT
public:
    static constexpr int kDevicePollSeconds = 2;

    explicit DevicePairingNotifier(Ref& ref);
    ~DevicePairingNotifier() override;

    QCoro::Task<void> newCode();
    QCoro::Task<void> withdrawCode();
    QCoro::Task<void> refreshDevices();
    QCoro::Task<void> revoke(qint64 deviceId);
    QCoro::Task<void> loadNetwork();
    QCoro::Task<void> setNetwork(bool enabled, QString listenAddress);

private:
    void tick();
    void update(const std::function<void(DevicePairingState&)>& change);
    void failed(const QString& what, std::exception_ptr error);

    Ref& m_ref;
    std::unique_ptr<ClockTimer> m_countdown;
    // Only the answer to the latest network request counts: an earlier one that comes late
    // must not undo a change.
    quint64 m_networkRequests = 0;
    // Device lists asked for, and the latest one shown: an answer to an earlier question that
    // comes after a later one's must not bring back a list that has changed since.
    quint64 m_deviceRequests = 0;
    quint64 m_devicesShown = 0;
};

extern const NotifierProvider<DevicePairingNotifier> devicePairingProvider;
