#pragma once

#include "platform/state/provider_container.h"

#include <QWidget>

class AppIcon;
class QLabel;
class QPushButton;

// What the presenter page shows in a window narrower than 600 px: the console needs a wide
// screen, so this says so and offers only signing out.
class NarrowFallback : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAppBarHeight = 56;
    static constexpr auto kMonitorIcon = "assets/images/icons/mingcute--monitor-line.svg";
    static constexpr auto kSignOutIcon = "assets/images/icons/mingcute--exit-line.svg";

    explicit NarrowFallback(ProviderContainer& container, QWidget* parent = nullptr);

    QLabel* heading() const { return m_heading; }
    QLabel* message() const { return m_message; }
    QPushButton* signOutButton() const { return m_signOut; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    ProviderContainer& m_container;
    AppIcon* m_icon;
    QLabel* m_heading;
    QLabel* m_message;
    QPushButton* m_signOut;
    bool m_restyling = false;
};
