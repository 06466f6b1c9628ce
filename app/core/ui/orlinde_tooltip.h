#pragma once

#include "platform/time/clock.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;

// The card a tooltip shows: the message in the theme's tooltip text, wrapped at a maximum
// width, on the theme's tooltip background with its border, radius and shadow.
class TooltipPopup : public QWidget {
    Q_OBJECT
public:
    TooltipPopup(const QString& message, int maxWidth, bool isDark);

    QLabel* label() const { return m_label; }
    // The card inside the popup's shadow margins, in popup coordinates.
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label;
    bool m_isDark;
};

// What every kit tooltip shares: the theme's wait before the card shows and the card while it
// shows. Its owner says when the pointer rests, what to show and when the pointer has gone: the
// card stays until then, however long its words take to read.
class TooltipShowing {
public:
    // `waited` runs when the wait is over.
    explicit TooltipShowing(std::function<void()> waited);

    int waitMs() const { return m_waitMs; }
    void startWait();
    void stopWait();
    bool isWaiting() const;

    // Shows the card with `message` next to `anchor` (in the target's coordinates) until hide(),
    // in the target's theme; nothing for an empty message or a hidden target.
    void show(QWidget* target, const QString& message, const QRect& anchor, int maxWidth);
    void hide();
    // The card while it is shown, else null.
    TooltipPopup* popup() const { return m_popup; }

private:
    int m_waitMs;
    std::unique_ptr<ClockTimer> m_wait;
    QPointer<TooltipPopup> m_popup;
};

// Shows a themed tooltip for a widget while the pointer hovers it: after the theme's wait
// (400 ms) below the widget when there is room (else above), until the pointer leaves. A press
// never shows it. Owned by the widget.
class AppTooltip : public QObject {
    Q_OBJECT
public:
    static constexpr int kUnconstrained = 0;

    // Attaches a tooltip (replacing an earlier one of the same widget). maxWidth 0: no limit
    // beyond the screen.
    static AppTooltip* attach(QWidget* target, const QString& message, int maxWidth = 320);
    static AppTooltip* of(const QWidget* target);

    QString message() const { return m_message; }
    void setMessage(const QString& message);
    int maxWidth() const { return m_maxWidth; }

    // The popup while it is shown, else null.
    TooltipPopup* popup() const { return m_showing.popup(); }
    // How long the pointer rests before the popup shows.
    int waitMs() const { return m_showing.waitMs(); }

    // Shows the popup now (what the wait timer does).
    void showNow();
    void hideNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppTooltip(QWidget* target, const QString& message, int maxWidth);

    QWidget* m_target;
    QString m_message;
    int m_maxWidth;
    TooltipShowing m_showing;
};

// A widget with a tooltip whose message wraps at `maxWidth` (320).
class OrlindeTooltip : public QWidget {
    Q_OBJECT
public:
    OrlindeTooltip(
        const QString& message, QWidget* child, int maxWidth = 320, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    AppTooltip* tooltip() const { return m_tooltip; }

private:
    QWidget* m_child;
    AppTooltip* m_tooltip;
};
