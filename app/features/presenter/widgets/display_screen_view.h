#pragma once

#include "features/display_settings/models/display_settings.h"
#include "features/presenter/render/display_screen.h"
#include "platform/state/provider_container.h"

#include <QWidget>

class NetworkImageLoader;

// A monitor of the output picture: the same painter as the capture surface, scaled to this
// widget's size. It follows the display settings itself; the caller hands in the rest.
class DisplayScreenView : public QWidget {
    Q_OBJECT
public:
    explicit DisplayScreenView(ProviderContainer& container, QWidget* parent = nullptr);

    void setInput(const DisplayScreenInput& input);
    const DisplayScreenInput& input() const { return m_input; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProviderContainer& m_container;
    NetworkImageLoader* m_images;
    ProviderSubscription m_settingsSubscription;
    DisplayScreenInput m_input;
};
