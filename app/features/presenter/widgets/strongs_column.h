#pragma once

#include "platform/state/provider_container.h"

#include <QProxyStyle>
#include <QRgb>
#include <QWidget>

class QScrollArea;
class StrongsCard;

// The on/off switch drawn at 0.8 of its normal size: a white thumb on a green track when on.
class ContextSwitch : public QWidget {
    Q_OBJECT
public:
    static constexpr double kScale = 0.8;
    static constexpr int kTrackWidth = 52;
    static constexpr int kTrackHeight = 32;

    ContextSwitch(bool isDark, QWidget* parent = nullptr);
    bool isOn() const { return m_on; }
    void setOn(bool on);
    QSize sizeHint() const override;

signals:
    void toggled(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_isDark;
    bool m_on = false;
};

// "Strong's Definitions" and the switch of Strong's mode. Exactly one is shown: in the reader's
// header while the mode is off, in the Strong's column's header while it is on.
class ElidedLabel;

class StrongsModeToggle : public QWidget {
    Q_OBJECT
public:
    StrongsModeToggle(ProviderContainer& container, QRgb textColor, QWidget* parent = nullptr);
    ContextSwitch* switchWidget() const { return m_switch; }
    // Short of room the switch stands alone; its words move to its tooltip.
    void setLabelShown(bool shown);
    bool labelShown() const;
    // The width with the words shown.
    int fullWidth() const;

private:
    ProviderContainer& m_container;
    ElidedLabel* m_label;
    ContextSwitch* m_switch;
    ProviderSubscription m_sub;
};

// The column that opens right of the reader in Strong's mode: the switch over the card of the
// tapped word, which scrolls within the column.
class StrongsColumn : public QWidget {
    Q_OBJECT
public:
    StrongsColumn(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);
    StrongsCard* card() const { return m_card; }
    StrongsModeToggle* toggle() const { return m_toggle; }
    QScrollArea* scrollArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_isDark;
    StrongsModeToggle* m_toggle;
    QScrollArea* m_scroll;
    StrongsCard* m_card;
};

// A slider track painted as one green pill (no filled and unfilled parts): the high-confidence
// threshold slider's.
class GreenTrackShape {
public:
    static constexpr QRgb kFrom = 0xFF10B981;
    static constexpr QRgb kTo = 0xFF059669;
    static void paint(QPainter& painter, const QRectF& track);
};
