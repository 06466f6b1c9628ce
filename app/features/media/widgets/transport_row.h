#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>

class IconTapButton;
class SeekSlider;

// The row both transport bars draw: play or pause, the position, the seek slider taking the
// remaining width, the duration, mute and repeat. It shows what it is told and reports clicks;
// the bars decide what they mean.
class TransportRow : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kPlayIcon = "assets/images/icons/mingcute--play-fill.svg";
    static constexpr auto kPauseIcon = "assets/images/icons/mingcute--pause-fill.svg";
    static constexpr auto kVolumeIcon = "assets/images/icons/mingcute--volume-fill.svg";
    static constexpr auto kVolumeOffIcon = "assets/images/icons/mingcute--volume-off-fill.svg";
    static constexpr auto kRepeatIcon = "assets/images/icons/mingcute--repeat-fill.svg";
    static constexpr QRgb kAccent = 0xFF0EA5E9;

    explicit TransportRow(bool dark, QWidget* parent = nullptr);

    // 0xFF94A3B8 in the dark theme, 0xFF64748B in the light one.
    static QRgb textColor(bool dark);
    // "m:ss": whole minutes without hours, seconds as two digits (3725 s: "62:05").
    static QString formatClock(qint64 ms);

    void setPlaying(bool playing);
    // No action: the play button is disabled.
    void setPlayAction(std::function<void()> onTap);
    void setTimes(qint64 shownMs, qint64 durationMs);
    void setMuted(bool muted);
    void setLoop(bool loop);

    IconTapButton* playButton() const { return m_play; }
    IconTapButton* muteButton() const { return m_mute; }
    IconTapButton* loopButton() const { return m_loop; }
    SeekSlider* slider() const { return m_slider; }
    QLabel* positionLabel() const { return m_position; }
    QLabel* durationLabel() const { return m_duration; }

private:
    bool m_dark;
    IconTapButton* m_play;
    QLabel* m_position;
    SeekSlider* m_slider;
    QLabel* m_duration;
    IconTapButton* m_mute;
    IconTapButton* m_loop;
};
