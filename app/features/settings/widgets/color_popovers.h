#pragma once

#include <QFrame>
#include <QPointer>
#include <QRgb>
#include <QWidget>
#include <array>
#include <functional>

class OrlindeInput;
class QLabel;
class QSlider;
class TextEditingController;

// The preset colours of every colour choice in the settings window, 8 columns by 4 rows.
inline constexpr std::array<QRgb, 32> kSettingsPalette {0xFFBAE6FD, 0xFFBBF7D0, 0xFFFEF3C7,
    0xFFFED7AA, 0xFFFECACA, 0xFFE9D5FF, 0xFFD6BFA0, 0xFFFFFFFF, 0xFF7DD3FC, 0xFF86EFAC, 0xFFFDE047,
    0xFFFDBA74, 0xFFFCA5A5, 0xFFC084FC, 0xFFB89B7A, 0xFFE5E7EB, 0xFF0EA5E9, 0xFF22C55E, 0xFFEAB308,
    0xFFF97316, 0xFFEF4444, 0xFFA855F7, 0xFF92744F, 0xFF6B7280, 0xFF0369A1, 0xFF15803D, 0xFFB45309,
    0xFFC2410C, 0xFFB91C1C, 0xFF7E22CE, 0xFF5C4727, 0xFF000000};

// One palette cell: its colour, marked with an accent border and a check when it is the chosen
// one (the whole 32-bit value, alpha included, has to match).
class GridSwatch : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 26;

    GridSwatch(QRgb color, std::function<void(QRgb)> onTap, QWidget* parent = nullptr);
    QRgb color() const { return m_color; }
    bool isMarked() const { return m_marked; }
    void setMarked(bool marked);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRgb m_color;
    std::function<void(QRgb)> m_onTap;
    bool m_marked = false;
};

// The 32 presets with the one equal to `marked` marked.
class PaletteGrid : public QWidget {
    Q_OBJECT
public:
    PaletteGrid(QRgb marked, std::function<void(QRgb)> onPick, QWidget* parent = nullptr);
    void setMarked(QRgb color);
    GridSwatch* cell(int index) const { return m_cells[index]; }
    // Index of the marked cell, or −1.
    int markedIndex() const;

private:
    std::array<GridSwatch*, kSettingsPalette.size()> m_cells {};
};

// A hue ring with a saturation-value square inside it, both dragged with the mouse. Each drag
// position reports the opaque colour it produces.
class HueRingPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRingSize = 150;
    static constexpr double kSquareSize = 93.75;
    static constexpr double kRingWidth = 14;

    HueRingPicker(QRgb color, std::function<void(QRgb)> onPick, QWidget* parent = nullptr);
    void setColor(QRgb color);
    double hue() const { return m_hue; }
    double saturation() const { return m_saturation; }
    double value() const { return m_value; }
    QRectF squareRect() const;
    // The widget position that picks the hue (degrees) on the ring's middle line.
    QPointF ringPoint(double hueDegrees) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Drag { none, ring, square };
    void dragTo(const QPointF& pos);

    std::function<void(QRgb)> m_onPick;
    double m_hue = 0; // 0..360
    double m_saturation = 0;
    double m_value = 0;
    Drag m_drag = Drag::none;
};

// The colour picker: a sample square with the hex field, the palette and the hue ring. Every
// choice is reported at once; the picker never closes itself.
class ColorPickerPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    static constexpr int kMaxHeight = 480;

    ColorPickerPopover(QRgb start, std::function<void(QRgb)> onChanged, QWidget* parent = nullptr);

    QRgb current() const { return m_current; }
    OrlindeInput* hexField() const { return m_hexField; }
    PaletteGrid* palette() const { return m_palette; }
    HueRingPicker* ringPicker() const { return m_ring; }
    QWidget* sample() const { return m_sample; }

    // "#RRGGBB" of the colour, alpha left out.
    static QString toHex(QRgb color);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void select(QRgb color);
    // "#RRGGBB" or "RRGGBB" with blanks around it; anything else is no colour.
    static std::optional<QRgb> parseHex(const QString& text);
    void commitHex();

    QRgb m_current;
    std::function<void(QRgb)> m_onChanged;
    TextEditingController* m_hexController;
    OrlindeInput* m_hexField;
    QWidget* m_sample;
    PaletteGrid* m_palette;
    HueRingPicker* m_ring;
};

// The frame of a popup that opens under a button: rounded, bordered, with a soft shadow. It
// closes on any click outside it; a click on the button that opened it only closes it.
class SettingsPopupFrame : public QFrame {
    Q_OBJECT
public:
    static constexpr int kGap = 4;
    static constexpr int kShadow = 8;

    SettingsPopupFrame(QWidget* content, QWidget* anchor);
    QWidget* content() const { return m_content; }
    // Shows it with its top edge kGap below the anchor's bottom edge and its left edge on the
    // anchor's left edge.
    void popUnder(QWidget* anchor);
    // The frame's card (inside the shadow margin), in global coordinates.
    QRect cardGlobalRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
};

// A button with an icon and a swatch of its colour that opens the colour picker under itself.
class ColorSwatchButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;

    ColorSwatchButton(QRgb color, const QString& tooltip, std::function<void(QRgb)> onChanged,
        const QString& iconAsset, QWidget* parent = nullptr);

    QRgb color() const { return m_color; }
    void setColor(QRgb color);
    void setTooltipText(const QString& tooltip);
    QString tooltipText() const { return m_tooltip; }
    SettingsPopupFrame* popup() const { return m_popup; }
    ColorPickerPopover* picker() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void openPicker();

    QRgb m_color;
    QString m_tooltip;
    std::function<void(QRgb)> m_onChanged;
    QString m_icon;
    QPointer<SettingsPopupFrame> m_popup;
};

// The popup of the shadow button: the size slider (0 to 16, whole steps) and the palette.
class ShadowPopoverContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;

    ShadowPopoverContent(QRgb color, double size, bool isDark, std::function<void(QRgb)> onColor,
        std::function<void(double)> onSize, QWidget* parent = nullptr);

    QSlider* slider() const { return m_slider; }
    QLabel* valueLabel() const { return m_value; }
    PaletteGrid* palette() const { return m_palette; }

    // "Off" when not above 0, else the size rounded and "px".
    static QString sizeText(double size);

private:
    double m_size;
    QRgb m_color;
    std::function<void(QRgb)> m_onColor;
    std::function<void(double)> m_onSize;
    QSlider* m_slider;
    QLabel* m_value;
    PaletteGrid* m_palette;
};

// The shadow's button: its icon (faint when off) and a swatch of its colour.
class ShadowButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;
    static constexpr auto kIcon = "assets/images/icons/mingcute--shadow-line.svg";

    ShadowButton(QRgb color, double size, bool isDark, std::function<void(QRgb)> onColor,
        std::function<void(double)> onSize, QWidget* parent = nullptr);

    void setShadow(QRgb color, double size);
    bool isOff() const { return !(m_size > 0); }
    QString tooltipText() const;
    SettingsPopupFrame* popup() const { return m_popup; }
    ShadowPopoverContent* popoverContent() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void openPopover();

    QRgb m_color;
    double m_size;
    bool m_dark;
    std::function<void(QRgb)> m_onColor;
    std::function<void(double)> m_onSize;
    QPointer<SettingsPopupFrame> m_popup;
};
