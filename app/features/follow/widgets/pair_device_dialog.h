#pragma once

#include "core/ui/scrim_card.h"
#include "platform/state/provider_container.h"

#include <QPointer>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QrCodeView;

// "Pair a device": the six-digit code with its countdown, the follow address as text and as a
// QR code, a way to let devices on the network in when they cannot reach the program yet, and
// the paired devices, each with Revoke. Opening it asks for a code; closing it withdraws the
// code if still unused.
class PairDeviceDialog : public ScrimCard {
    Q_OBJECT
public:
    static PairDeviceDialog* open(QWidget* context, ProviderContainer& container);

    QString shownCode() const;
    QString shownAddress() const;
    QString countdownText() const;
    // The Revoke button of the paired device with that name.
    QPushButton* revokeButton(const QString& deviceName) const;
    const QrCodeView* qrCode() const { return m_qr; }

    // "1:45"
    static QString countdownOf(int secondsLeft);

signals:
    void closed();

protected:
    void restyle() override;

private:
    PairDeviceDialog(QWidget* window, ProviderContainer& container);
    void refresh();
    void close();

    ProviderContainer& m_container;
    ProviderSubscription m_subscription;
    QLabel* m_title = nullptr;
    QLabel* m_intro = nullptr;
    QrCodeView* m_qr = nullptr;
    QLabel* m_code = nullptr;
    QLabel* m_countdown = nullptr;
    QLabel* m_address = nullptr;
    QLabel* m_network = nullptr;
    QPushButton* m_allowNetwork = nullptr;
    QPushButton* m_newCode = nullptr;
    QLabel* m_devicesTitle = nullptr;
    QWidget* m_devices = nullptr;
    QVBoxLayout* m_devicesLayout = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_done = nullptr;
    bool m_closed = false;
};

// Paints the follow address's QR code, dark on light in either theme (cameras want contrast).
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    QSize sizeHint() const override { return {176, 176}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};
