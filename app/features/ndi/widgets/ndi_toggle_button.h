#pragma once

#include "features/ndi/providers/ndi_state.h"
#include "platform/state/provider_container.h"

#include <QRgb>
#include <QWidget>

// The go-live panel's NDI switch: a radar icon, green while NDI is on, that starts or stops the
// broadcast with one click and says in its tooltip what it would do (or what failed). It keeps
// nothing of its own; it redraws from NdiState whenever that changes.
class NdiToggleButton : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kIconAsset = "assets/images/icons/mingcute--radar-2-fill.svg";
    static constexpr double kIconSize = 20;
    static constexpr int kPadding = 6;
    static constexpr double kCornerRadius = 8;

    NdiToggleButton(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    static QRgb iconColor(const NdiState& state, bool isDark);
    static QString tooltipText(const NdiState& state);

    bool isDark() const { return m_isDark; }
    QRgb currentIconColor() const { return iconColor(m_state, m_isDark); }
    QString currentTooltip() const { return tooltipText(m_state); }

    QSize sizeHint() const override;

signals:
    // The start or stop a click asked for has finished (whatever its outcome).
    void toggleFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refresh(const NdiState& state);
    void toggle();

    ProviderContainer& m_container;
    bool m_isDark;
    NdiState m_state;
    bool m_hovered = false;
    ProviderSubscription m_subscription;
};
