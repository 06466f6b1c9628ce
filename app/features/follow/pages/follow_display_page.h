#pragma once

#include "features/presenter/render/display_screen.h"
#include "platform/state/provider_container.h"

#include <QWidget>
#include <vector>

class NetworkImageLoader;

// The read-only display of a device that follows the user's presenter ("/follow/display"): one
// output picture filling the page, drawn from what the follow subscriber mirrors into this
// device's holders. Opening it starts follow mode; Escape returns to the presenter.
class FollowDisplayPage : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kTitle = "Orlinde LIVE";

    FollowDisplayPage(ProviderContainer& container, QWidget* parent = nullptr);

    const DisplayScreenInput& input() const { return m_input; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    ProviderContainer& m_container;
    NetworkImageLoader* m_images;
    std::vector<ProviderSubscription> m_subscriptions;
    DisplayScreenInput m_input;
    QString m_previousTitle;
};
