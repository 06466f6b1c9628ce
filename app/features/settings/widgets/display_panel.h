#pragma once

#include "core/ui/app_switch.h"
#include "features/display_settings/models/display_settings.h"
#include "features/media/models/picked_background.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

class BgImagePillButton;
class ColorSwatchButton;
class NetworkImageLoader;
class OrlindeDropdown;
class QLabel;
class SettingsPopupFrame;
class ShadowButton;

// A 32 px square button that is on or off: a letter in its own style, an icon or a placement
// icon. When on it has an accent border, accent content and a light tint.
class SettingsToggle : public QAbstractButton {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter&, const QRectF&, QRgb color)>;
    static constexpr int kSize = 32;

    SettingsToggle(const QString& tooltip, Painter paint, QWidget* parent = nullptr);
    bool isOn() const { return m_on; }
    void setOn(bool on);
    QString tooltipText() const { return m_tooltip; }
    QSize sizeHint() const override { return QSize(kSize, kSize); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_tooltip;
    Painter m_paint;
    bool m_on = false;
};

// The size button: the label of the preset nearest to the size and a menu of the four presets.
class SizePicker : public QWidget {
    Q_OBJECT
public:
    struct Preset {
        double size;
        const char* label;
    };
    static constexpr std::array<Preset, 4> kPresets {
        {{80, "S"}, {100, "M"}, {120, "L"}, {140, "XL"}}};
    static constexpr auto kIcon = "assets/images/icons/ms--text-increase-rounded.svg";

    SizePicker(double size, std::function<void(double)> onPicked, QWidget* parent = nullptr);
    void setSize(double size);
    // The preset nearest to the size; of two equally near the larger.
    static int nearestPreset(double size);
    QString shownLabel() const;
    SettingsPopupFrame* menu() const;
    // The menu's rows, in preset order (empty while closed).
    QList<QAbstractButton*> menuRows() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void openMenu();

    double m_size;
    std::function<void(double)> m_onPicked;
    QPointer<SettingsPopupFrame> m_menu;
};

// The 16:9 sample of the output under the Display tab's controls.
class SettingsPreviewBox : public QWidget {
    Q_OBJECT
public:
    SettingsPreviewBox(NetworkImageLoader* images, QWidget* parent = nullptr);
    void setSettings(const DisplaySettings& settings);
    const DisplaySettings& settings() const { return m_settings; }
    int heightForWidth(int width) const override { return int(std::lround(width * 9.0 / 16.0)); }
    QSize sizeHint() const override { return QSize(440, 248); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    NetworkImageLoader* m_images;
    DisplaySettings m_settings;
};

// The Display tab: which text is edited, its typeface, alignment, colour and shadow, the
// background, the KJV italics switch and the live preview. It keeps only the edited target;
// every control builds a whole new settings value and hands it to the change callback.
class DisplayPanel : public QWidget {
    Q_OBJECT
public:
    enum class StyleTarget { verse, reference };
    using BackgroundPicker
        = std::function<QCoro::Task<std::optional<PickedBackground>>(QWidget* context)>;

    struct Params {
        DisplaySettings settings = {};
        std::function<void(const DisplaySettings&)> onChanged = {};
        bool isDark = false;
        std::function<void()> onOpenBgColorPicker = {};
        NetworkImageLoader* images = nullptr;
        // The background picker; the program's own when empty.
        BackgroundPicker pickBackground = {};
    };

    static constexpr int kLabelWidth = 90;
    static constexpr int kPreviewMaxWidth = 440;

    explicit DisplayPanel(Params params, QWidget* parent = nullptr);

    // The window's working copy changed: every control shows it.
    void setSettings(const DisplaySettings& settings);
    const DisplaySettings& settings() const { return m_params.settings; }
    StyleTarget target() const { return m_target; }
    void setTarget(StyleTarget target);

    // The controls, for whoever drives them.
    OrlindeDropdown* targetDropdown() const { return m_targetDropdown; }
    OrlindeDropdown* fontDropdown() const { return m_fontDropdown; }
    OrlindeDropdown* weightDropdown() const { return m_weightDropdown; }
    SettingsToggle* boldToggle() const { return m_bold; }
    SettingsToggle* italicToggle() const { return m_italic; }
    SettingsToggle* underlineToggle() const { return m_underline; }
    SizePicker* sizePicker() const { return m_size; }
    // Left, centre, right.
    SettingsToggle* alignButton(int index) const { return m_align[index]; }
    // Verse: upper third, full screen, lower third. Reference: above, below (third is null).
    SettingsToggle* placementButton(int index) const { return m_placement[index]; }
    ColorSwatchButton* textColorButton() const { return m_textColor; }
    ShadowButton* shadowButton() const { return m_shadow; }
    ColorSwatchButton* backgroundColorButton() const { return m_bgColor; }
    BgImagePillButton* backgroundControl() const { return m_bgControl; }
    AppSwitch* kjvSwitch() const { return m_kjv; }
    SettingsPreviewBox* preview() const { return m_preview; }

    // The weights offered, with their names.
    static const QList<QPair<int, QString>>& weights();

private:
    const TextStyleSettings& active() const;
    void writeActive(const TextStyleSettings& style);
    void writeBackground(const DisplaySettings::Changes& changes);
    void pickBackground();
    QCoro::Task<void> runBackgroundPicker();
    void rebuildPlacement();
    void refresh();
    QWidget* controlRow(const QString& label, const QList<QWidget*>& controls);

    Params m_params;
    StyleTarget m_target = StyleTarget::verse;
    OrlindeDropdown* m_targetDropdown = nullptr;
    OrlindeDropdown* m_fontDropdown = nullptr;
    OrlindeDropdown* m_weightDropdown = nullptr;
    SettingsToggle* m_bold = nullptr;
    SettingsToggle* m_italic = nullptr;
    SettingsToggle* m_underline = nullptr;
    SizePicker* m_size = nullptr;
    std::array<SettingsToggle*, 3> m_align {};
    std::array<SettingsToggle*, 3> m_placement {};
    QWidget* m_placementBox = nullptr;
    ColorSwatchButton* m_textColor = nullptr;
    ShadowButton* m_shadow = nullptr;
    ColorSwatchButton* m_bgColor = nullptr;
    BgImagePillButton* m_bgControl = nullptr;
    AppSwitch* m_kjv = nullptr;
    SettingsPreviewBox* m_preview = nullptr;
    bool m_picking = false;
    QList<std::function<QWidget*(QWidget*)>> m_fontShown;
    QList<std::function<QWidget*(QWidget*)>> m_weightShown;
    QString m_weightFamily;
};
