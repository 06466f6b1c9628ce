#pragma once

#include "platform/state/provider_container.h"

#include <QScrollArea>

class OrlindeInput;
class QLabel;
class QPushButton;
class AppSwitch;

// Phones and tablets that follow the live display: "Let devices on this network follow" (off by
// default) with the address to listen on, what a paired device may do and what the network can
// see, and "Pair a device". The switch and the address apply at once; they are the service's.
class DevicesTab : public QScrollArea {
    Q_OBJECT
public:
    DevicesTab(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    AppSwitch* networkSwitch() const { return m_switch; }
    OrlindeInput* addressInput() const { return m_address; }
    QPushButton* applyAddressButton() const { return m_apply; }
    QPushButton* pairButton() const { return m_pair; }
    QString addressesText() const;

    static const char* const kSafetyNote;

private:
    void refresh();

    ProviderContainer& m_container;
    ProviderSubscription m_subscription;
    AppSwitch* m_switch = nullptr;
    OrlindeInput* m_address = nullptr;
    QPushButton* m_apply = nullptr;
    QLabel* m_addresses = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_pair = nullptr;
};
