#pragma once

#include "features/display_settings/models/display_settings.h"

#include <QRgb>
#include <QWidget>
#include <functional>

class PillSquare;

// The compact background control: one pill of four squares that switch the output background
// between transparent, a solid colour and an image (or video), and an image between filling
// and fitting the screen. It keeps no state: the owner hands in the values and attaches the
// actions. No square takes keyboard focus.
class BgImagePillButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSquare = 26;
    static constexpr int kGap = 6;
    static constexpr double kPillRadius = 10;
    static constexpr auto kPicIcon = "assets/images/icons/mingcute--pic-line.svg";
    static constexpr auto kFitIcon = "assets/images/icons/mingcute--aspect-ratio-line.svg";
    static constexpr auto kFillIcon = "assets/images/icons/mingcute--fullscreen-2-line.svg";

    struct Values {
        bool isDark = false;
        BgFitMode fitMode = BgFitMode::fill;
        BackgroundMode mode = BackgroundMode::solid;
        QRgb color = 0xFF000000;
        bool hasImage = false;
        bool operator==(const Values&) const = default;
    };
    struct Actions {
        std::function<void()> onTransparent = {};
        std::function<void()> onSolid = {};
        std::function<void()> onPickColor = {};
        std::function<void()> onImage = {};
        std::function<void()> onPickImage = {};
        std::function<void()> onToggleFit = {};
    };

    BgImagePillButton(Values values, Actions actions, QWidget* parent = nullptr);

    void setValues(const Values& values);
    const Values& values() const { return m_values; }

    bool transparentOn() const { return m_values.mode == BackgroundMode::transparent; }
    bool solidOn() const { return m_values.mode == BackgroundMode::solid; }
    bool imageOn() const
    {
        return (m_values.mode == BackgroundMode::image && m_values.hasImage)
            || m_values.mode == BackgroundMode::video;
    }
    QString tooltipOf(int square) const;

    // The squares left to right: transparent, solid, image, fit.
    PillSquare* square(int index) const { return m_squares[index]; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    Values m_values;
    Actions m_actions;
    PillSquare* m_squares[4] = {};
};

// One square of the pill: drawn by its owner's rules, reacting to a tap, and (when it has one)
// to a double tap or a long press at the platform's intervals. A square with a double-tap
// action waits out the double-tap interval before it reports a single tap.
class PillSquare : public QWidget {
    Q_OBJECT
public:
    PillSquare(std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent = nullptr);
    ~PillSquare() override;

    void setOn(bool on);
    bool isOn() const { return m_on; }
    void setEnabledSquare(bool enabled);
    bool isEnabledSquare() const { return m_enabled; }
    void setActions(std::function<void()> onTap, std::function<void()> onDoubleOrLong);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void(QPainter&, const QRectF&)> m_paint;
    std::function<void()> m_onTap;
    std::function<void()> m_onDoubleOrLong;
    bool m_on = false;
    bool m_enabled = true;
    bool m_longFired = false;
    std::unique_ptr<class ClockTimer> m_tapWait;
    std::unique_ptr<class ClockTimer> m_hold;
};
