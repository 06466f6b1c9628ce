#pragma once

#include "platform/time/clock.h"

#include <QList>
#include <QPointer>
#include <QRgb>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

// One toast on screen: a card that fades and scales in at the top of its window, stays for
// its duration and leaves by itself, on a click on the card or its close button, or after an
// action. It draws itself (so that the whole card can fade and scale as one).
class NotificationOverlay : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QString title = {};
        QString message = {};
        QString iconAsset = {};
        QRgb accent = 0;
        int durationMs = 3000;
        QString actionLabel = {};
        std::function<void()> onAction = {};
        QString secondaryActionLabel = {};
        std::function<void()> onSecondaryAction = {};
        // Controls the toast must not cover (the next click the person makes is often on them):
        // the card moves down below any it would lie over.
        QList<QPointer<QWidget>> keepClear = {};
    };

    enum class Phase { entering, shown, leaving };

    static constexpr int kEntryMs = 220;
    static constexpr int kExitMs = 160;

    // The clock times the stay on screen.
    NotificationOverlay(Content content, QWidget* window, Clock& clock = systemClock());

    const Content& content() const { return m_content; }
    int durationMs() const { return m_content.durationMs; }
    Phase phase() const;
    bool isDismissing() const { return m_dismissing; }
    // Which action buttons the toast shows: a button needs both its label and its callback.
    bool hasPrimaryAction() const;
    bool hasSecondaryAction() const;

    // Starts leaving (once); the toast removes itself when the exit animation ends.
    void dismiss();

    // Where things are, in widget coordinates (for tests and hit-testing).
    QRectF cardRect() const;
    QRectF closeButtonRect() const;
    QRectF primaryActionRect() const;
    QRectF secondaryActionRect() const;
    // Distance from the top of the card to the top of the action row, or none without actions.
    std::optional<double> actionRowTop() const;

    ClockTimer* durationTimer() { return m_durationTimer.get(); }
    QVariantAnimation* entryController() const { return m_entryController; }
    double opacity() const;
    double scale() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Layout {
        QRectF card, icon, close, primary, secondary, title, message;
        double actionTop = -1;
        double height = 0;
    };
    Layout computeLayout(double cardWidth) const;
    void reposition();
    bool isDark() const;
    QPointF toCard(const QPointF& widgetPos) const;

    Content m_content;
    Layout m_layout;
    std::unique_ptr<ClockTimer> m_durationTimer;
    QVariantAnimation* m_entryController;
    bool m_dismissing = false;
};

// The optional values of each kind of toast, with their defaults.
struct SuccessToastOptions {
    QString title = QStringLiteral("Done");
    int durationMs = 3000;
    QString actionLabel = {};
    std::function<void()> onAction = {};
    QList<QPointer<QWidget>> keepClear = {};
};
struct ErrorToastOptions {
    QString title = QStringLiteral("Something went wrong");
};
struct InfoToastOptions {
    QString title = QStringLiteral("Heads up");
    int durationMs = 3000;
};
struct WarningToastOptions {
    QString actionLabel = {};
    std::function<void()> onAction = {};
    QString secondaryActionLabel = {};
    std::function<void()> onSecondaryAction = {};
};

// Raises toasts of four kinds on the window of `context`. Toasts do not queue: each new one
// is drawn over those already shown, and each leaves on its own timer.
class AppNotification {
public:
    using SuccessOptions = SuccessToastOptions;
    using ErrorOptions = ErrorToastOptions;
    using InfoOptions = InfoToastOptions;
    using WarningOptions = WarningToastOptions;

    static constexpr int kErrorDurationMs = 5000;

    // Each returns the toast (owned by the window; it deletes itself when it leaves), or null
    // when `context` is null.
    static NotificationOverlay* success(
        QWidget* context, const QString& message, const SuccessOptions& options = {});
    static NotificationOverlay* error(
        QWidget* context, const QString& message, const ErrorOptions& options = {});
    static NotificationOverlay* info(
        QWidget* context, const QString& message, const InfoOptions& options = {});
    static NotificationOverlay* warning(QWidget* context, const QString& message,
        const QString& title, int durationMs, const WarningOptions& options = {});

private:
    static NotificationOverlay* show(QWidget* context, NotificationOverlay::Content content);
};
