#pragma once

#include "core/ui/scrim_card.h"

#include <QRgb>
#include <functional>
#include <memory>

class Clock;
class ClockTimer;
class QLabel;
class QPushButton;

// Asks whether the operator is still there after three minutes without speech and counts two
// minutes down; unless they continue, transcription stops at the end, so a forgotten
// microphone does not use up the month's minutes. Modal over its window: neither Escape nor a
// click outside closes it, only its two buttons and the end of the countdown. Each closes the
// dialog (stopping the countdown) before it calls its operation, so an operation runs once.
class IdleWarningDialog : public ScrimCard {
    Q_OBJECT
public:
    static constexpr int kStartSeconds = 120;
    // At and below this many seconds the countdown turns red.
    static constexpr int kUrgentSeconds = 30;
    static constexpr QRgb kAccent = 0xFF0EA5E9;
    static constexpr QRgb kRed = 0xFFEF4444;
    static constexpr int kMaxWidth = 420;

    struct Params {
        std::function<void()> onContinue = {};
        std::function<void()> onStop = {};
    };

    // Opens the dialog over the window of `context`; null when there is no context.
    static IdleWarningDialog* open(QWidget* context, Clock& clock, Params params);
    ~IdleWarningDialog() override;

    // "mm:ss" of a count of seconds: 120 gives 02:00, 75 gives 01:15.
    static QString formatTime(int seconds);

    int remaining() const { return m_remaining; }
    QRgb countdownColor() const;
    bool isClosed() const { return m_closed; }

    QLabel* countdownLabel() const { return m_countdown; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* continueButton() const { return m_continue; }

signals:
    void closed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void restyle() override;

private:
    IdleWarningDialog(QWidget* window, Clock& clock, Params params);
    void tick();
    // Closes the dialog (once), then runs the operation.
    void closeThen(const std::function<void()>& operation);
    void refreshCountdown();

    Params m_params;
    std::unique_ptr<ClockTimer> m_ticker;
    int m_remaining = kStartSeconds;
    bool m_closed = false;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_countdown = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_continue = nullptr;
};
