#pragma once

#include "features/display_settings/models/display_settings.h"
#include "features/stage/render/display_screen.h"
#include "features/stage/render/display_screen_input.h"
#include "platform/state/provider_container.h"

#include <QWidget>
#include <vector>

class NetworkImageLoader;

// A monitor of the output picture: the same painter as the capture surface, scaled to this
// widget's size, over the input the capture surface builds too. It follows its side's holders
// and the display settings itself, so nobody can hand it a picture the outputs would not show.
class DisplayScreenView : public QWidget {
    Q_OBJECT
public:
    DisplayScreenView(ProviderContainer& container, ScreenRole role, QWidget* parent = nullptr);

    ScreenRole role() const { return m_role; }
    const DisplayScreenInput& input() const { return m_input; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ProviderContainer& m_container;
    ScreenRole m_role;
    NetworkImageLoader* m_images;
    std::vector<ProviderSubscription> m_subscriptions;
    DisplayScreenInput m_input;
};
