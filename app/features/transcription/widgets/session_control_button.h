#pragma once

#include "core/ui/scrim_card.h"
#include "platform/state/provider_container.h"

#include <QCoroTask>
#include <QDateTime>
#include <QRgb>
#include <QWidget>
#include <memory>
#include <optional>

class Clock;
class ClockTimer;
class QLabel;
class QPushButton;
class QVariantAnimation;

enum class MultiDeviceChoice { cancel, takeOver, follow };

// Asks what to do when this user's session already runs on another device: cancel, take it
// over here, or follow it. Escape or a click outside cancels; whatever closes it emits
// `chosen` exactly once before it goes.
class MultiDeviceDialog : public ScrimCard {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 460;

    static MultiDeviceDialog* open(QWidget* context, const std::optional<QString>& deviceLabel,
        const std::optional<QDateTime>& startedAt, const QDateTime& now);

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* followButton() const { return m_follow; }
    QPushButton* takeOverButton() const { return m_takeOver; }
    void choose(MultiDeviceChoice choice);

signals:
    void chosen(MultiDeviceChoice choice);

protected:
    void restyle() override;

private:
    MultiDeviceDialog(QWidget* window, const QString& message);

    bool m_done = false;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_follow = nullptr;
    QPushButton* m_takeOver = nullptr;
};

// Shows the conflict dialog and completes with the operator's choice (cancel when it could not
// open).
QCoro::Task<MultiDeviceChoice> showMultiDeviceDialog(QWidget* context,
    std::optional<QString> deviceLabel, std::optional<QDateTime> startedAt, QDateTime now);

// Start/Stop with the running time of the session. The look follows the session start (a
// followed device's start shows Stop too); a tap acts on whether this device listens.
class SessionControlButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    static constexpr int kTimeBoxWidth = 62;
    static constexpr double kFontSize = 14;
    static constexpr int kAnimationMs = 200;
    static constexpr auto kFollowLocation = "/follow/display";
    static constexpr int kLimitWarningMs = 8000;
    static constexpr int kReconnectingNoticeMs = 10000;

    SessionControlButton(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);
    ~SessionControlButton() override;

    bool isRunning() const { return m_startedAt.has_value(); }
    // Stop was pressed and the last words are still coming in: a tap does nothing meanwhile.
    bool isStopping() const { return m_stopping; }
    bool secondsHidden() const { return m_secondsHidden; }
    QString actionLabel() const;
    QString actionTooltip() const;
    QString timeTooltip() const;
    QString elapsedText() const;
    bool hasTicker() const;
    QRect actionRect() const;
    QRect timeRect() const;
    // The time box's width at the current text scale.
    int timeBoxWidth() const;

    // What a tap on each segment does.
    void tapAction();
    void toggleSeconds();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Whether the start/stop segment has room for its word beside its icon.
    bool showsActionLabel() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void refresh();
    void syncTicker();
    // Fixed height; as wide as its words need, down to its icon and time alone.
    void fitSize();
    QCoro::Task<void> runTap();
    double scale() const;

    ProviderContainer& m_container;
    Clock& m_clock;
    bool m_isDark;
    bool m_secondsHidden = false;
    bool m_listening = false;
    bool m_stopping = false;
    bool m_reconnecting = false;
    std::optional<QDateTime> m_startedAt;
    bool m_repairAsked = false;
    std::unique_ptr<ClockTimer> m_ticker;
    QVariantAnimation* m_fade; // 0: not running, 1: running
    std::vector<ProviderSubscription> m_subscriptions;
};
