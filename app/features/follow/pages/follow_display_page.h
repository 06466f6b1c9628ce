#pragma once

#include "features/stage/render/display_screen.h"
#include "platform/state/provider_container.h"

#include <QWidget>
#include <memory>
#include <vector>

class ClockTimer;
class NetworkImageLoader;
class QPushButton;

// The read-only display of a device that follows the user's presenter ("/follow/display"): one
// output picture filling the page, drawn from what the follow subscriber mirrors into this
// device's holders. Opening it starts follow mode; Escape, or the "Back to presenter" button that
// shows for a few seconds on entry and whenever the pointer moves, returns to the presenter.
class FollowDisplayPage : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kTitle = "Orlinde LIVE";

    FollowDisplayPage(ProviderContainer& container, QWidget* parent = nullptr);

    static constexpr int kBackShownMs = 3000;

    const DisplayScreenInput& input() const { return m_input; }
    QPushButton* backButton() const { return m_back; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void refresh();
    void revealBack();
    void leave();

    ProviderContainer& m_container;
    NetworkImageLoader* m_images;
    std::vector<ProviderSubscription> m_subscriptions;
    DisplayScreenInput m_input;
    QString m_previousTitle;
    QPushButton* m_back;
    std::unique_ptr<ClockTimer> m_hideBack;
};
