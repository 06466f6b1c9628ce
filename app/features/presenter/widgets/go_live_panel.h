#pragma once

#include "core/ui/orlinde_dropdown.h"
#include "features/stage/models/live_bg.h"
#include "features/stage/render/display_screen_input.h"
#include "platform/state/provider_container.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class BgImagePillButton;
class CastingMenuButton;
class HeaderPager;
class LiveVideoMirror;
class MonitorStack;
class NdiToggleButton;
class PanelCard;
class QLabel;

// The detection mode ("Manual", "Hybrid", "Auto") as a compact dropdown: the word in the mode's
// colour with an arrow; its menu picks a mode and its tooltip says what the mode does.
class AutoFireToggle : public OrlindeDropdown {
    Q_OBJECT
public:
    AutoFireToggle(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);
    QString text() const;
    QString tooltip() const;

private:
    void refresh();

    ProviderContainer& m_container;
    ProviderSubscription m_subscription;
};

// Four squares that choose what the outputs show: clear (background only), white, black or
// the live content. A click on any square calls the action, the current one's too. No square
// takes keyboard focus.
class LiveBgSelector : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSquare = 24;
    static constexpr int kGap = 4;
    static constexpr int kPad = 4;

    LiveBgSelector(LiveBg value, std::function<void(LiveBg)> onChanged, bool isDark,
        QWidget* parent = nullptr);

    void setValue(LiveBg value);
    LiveBg value() const { return m_value; }
    // The squares in order: clear, white, black, live.
    static QList<LiveBg> order();
    static QString tooltipOf(LiveBg value);
    QWidget* square(LiveBg value) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LiveBg m_value;
    std::function<void(LiveBg)> m_onChanged;
    bool m_isDark;
    QList<QWidget*> m_squares;
};

// The right-hand monitor of the console: what the outputs show, drawn by the same function as
// the capture surface, or the live video mirror while a foreground video is live; its header
// holds NDI, casting, the live page control, the auto-fire mode, the background and the live
// background selector. It turns an output window's playback error into one toast.
class GoLivePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kVideoErrorMessage
        = "This video can't play on the projector (unsupported format). Try an MP4 (H.264 or "
          "HEVC).";
    static constexpr auto kTransparentTitle = "Transparent background";
    static constexpr auto kTransparentMessage
        = "Only shows through over NDI or the browser display. A connected projector or cast "
          "shows the text on black.";

    struct Params {
        bool isDark = false;
        std::function<void(LiveBg)> onLiveBgChanged = {};
    };

    GoLivePanel(ProviderContainer& container, Params params, QWidget* parent = nullptr);

    DisplayScreenInputs::EntryPaging paging() const { return m_paging; }

    PanelCard* card() const { return m_card; }
    NdiToggleButton* ndiButton() const { return m_ndi; }
    CastingMenuButton* castingButton() const { return m_casting; }
    HeaderPager* pager() const { return m_pager; }
    AutoFireToggle* autoFire() const { return m_autoFire; }
    BgImagePillButton* bgButton() const { return m_bg; }
    LiveBgSelector* liveBgSelector() const { return m_selector; }
    MonitorStack* body() const { return m_body; }
    // The mirror while a foreground video is live and shown, else null.
    LiveVideoMirror* mirror() const;

private:
    void rebuild();
    void movePage(int page);
    void updateSettings(const std::function<void(DisplaySettings&)>& change);
    void pickBackground();

    ProviderContainer& m_container;
    Params m_params;
    DisplayScreenInputs::EntryPaging m_paging;
    PanelCard* m_card;
    NdiToggleButton* m_ndi;
    CastingMenuButton* m_casting;
    HeaderPager* m_pager;
    AutoFireToggle* m_autoFire;
    BgImagePillButton* m_bg;
    LiveBgSelector* m_selector;
    MonitorStack* m_body;
    std::vector<ProviderSubscription> m_subscriptions;
};
