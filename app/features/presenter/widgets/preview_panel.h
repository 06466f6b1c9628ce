#pragma once

#include "features/media/services/in_window_player.h"
#include "features/stage/render/display_screen_input.h"
#include "platform/state/provider_container.h"

#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

class AppIcon;
class FlashOnTapIcon;
class HeaderPager;
class MediaVideoPlayer;
class MonitorStack;
class PanelCard;
class VideoTransportBar;

// A staged video in the preview monitor: its own muted, not looping player with a transport
// that acts on this player alone (nothing reaches the outputs). A new path gives a new player
// and keeps muted and loop.
class PreviewVideoCard : public QWidget {
    Q_OBJECT
public:
    PreviewVideoCard(const QString& path, bool isDark, QWidget* parent = nullptr);

    void setPath(const QString& path);
    QString path() const { return m_path; }
    bool muted() const { return m_muted; }
    bool loop() const { return m_loop; }
    InWindowPlayer* player() const { return m_player; }
    MediaVideoPlayer* videoPlayer() const { return m_video; }
    VideoTransportBar* transport() const { return m_transport; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void makePlayer();
    void place();

    QString m_path;
    bool m_isDark;
    bool m_muted = true;
    bool m_loop = false;
    QPointer<InWindowPlayer> m_player;
    MediaVideoPlayer* m_video = nullptr;
    VideoTransportBar* m_transport;
};

// The middle monitor of the console: what is staged in the preview slots, drawn by the same
// function as the outputs, with a page control for multi-page entries and the button that
// sends the preview live. It keeps nothing of its own: every build reads the holders.
class PreviewPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kSendIcon = "assets/images/icons/mingcute--play-circle-fill.svg";

    PreviewPanel(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    // What one build derives from the holders.
    struct Derived {
        std::optional<LiveSong> song;
        bool hasContent = false;
        DisplayScreenInputs::EntryPaging paging;
    };
    Derived derived() const { return m_derived; }

    // The send button's tap: the first rule that applies.
    void sendToLive();
    QString sendTooltip() const;

    PanelCard* card() const { return m_card; }
    HeaderPager* pager() const { return m_pager; }
    FlashOnTapIcon* sendButton() const { return m_send; }
    MonitorStack* body() const { return m_body; }
    // The video card while a preview video is staged, else null.
    PreviewVideoCard* videoCard() const;

private:
    void rebuild();
    void movePage(int page);

    ProviderContainer& m_container;
    bool m_isDark;
    Derived m_derived;
    PanelCard* m_card;
    HeaderPager* m_pager;
    QWidget* m_pagerGap;
    FlashOnTapIcon* m_send;
    AppIcon* m_sendIcon;
    MonitorStack* m_body;
    std::vector<ProviderSubscription> m_subscriptions;
};
