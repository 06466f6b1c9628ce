#pragma once

#include "platform/state/provider_container.h"

#include <QMenu>
#include <QPointer>
#include <QRgb>
#include <QWidget>
#include <functional>

class ElidedLabel;
class QLabel;

// An 18 px icon in a rounded 30 px tap area that flips a value: green while on, the panel's
// text colour while off. The value lives with the caller; setValue shows a new one.
class HeaderIconToggle : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kOnColor = 0xFF10B981;
    static constexpr int kIconSize = 18;
    static constexpr int kPadding = 6;

    struct Look {
        QString onAsset;
        QString offAsset;
        QString onTooltip;
        QString offTooltip;
    };

    HeaderIconToggle(Look look, bool value, std::function<void(bool)> onChanged, bool isDark,
        QWidget* parent = nullptr);

    bool value() const { return m_value; }
    void setValue(bool value);
    QString tooltipText() const;
    QRgb iconColor() const;
    QString assetPath() const { return m_value ? m_look.onAsset : m_look.offAsset; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refreshTooltip();

    Look m_look;
    bool m_value;
    std::function<void(bool)> m_onChanged;
    bool m_isDark;
    bool m_hovered = false;
};

// Saving the transcript for quotes and devotionals on or off.
class SaveTranscriptToggle : public HeaderIconToggle {
    Q_OBJECT
public:
    SaveTranscriptToggle(
        bool value, std::function<void(bool)> onChanged, bool isDark, QWidget* parent = nullptr);
};

// Showing the words that triggered each detection on or off.
class PresenterEyeToggle : public HeaderIconToggle {
    Q_OBJECT
public:
    PresenterEyeToggle(
        bool value, std::function<void(bool)> onChanged, bool isDark, QWidget* parent = nullptr);
};

// The 28 px box of the microphone picker: the current name in bold and a drop-down arrow.
class MicPickerBox : public QWidget {
    Q_OBJECT
public:
    explicit MicPickerBox(bool isDark, QWidget* parent = nullptr);
    void setName(const QString& name);
    QString name() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_isDark;
    ElidedLabel* m_label;
};

// The transcript panel's sub-header: the microphone in use, a menu to switch it, and a warning
// toast when the chosen microphone was unplugged.
class MicPickerSubHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kDefaultValue = "__default__";
    static constexpr int kMenuOffset = 32;
    static constexpr int kItemHeight = 48;
    static constexpr int kItemTextWidth = 260;
    static constexpr int kWarningMs = 4000;

    MicPickerSubHeader(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);
    ~MicPickerSubHeader() override;

    // The name the picker shows now.
    QString currentName() const;
    MicPickerBox* picker() const { return m_picker; }
    // Opens the menu below the picker; null when it could not open.
    QMenu* openMenu();
    QMenu* menu() const { return m_menu; }
    // What choosing an item with that value does ("__default__" or a device label).
    void choose(const QString& value);

    // As wide as the strip lets it be: the picker takes the free width.
    QSize sizeHint() const override;

private:
    void refresh();

    ProviderContainer& m_container;
    bool m_isDark;
    MicPickerBox* m_picker;
    QPointer<QMenu> m_menu;
    ProviderSubscription m_subscription;
};
