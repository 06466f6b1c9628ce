#pragma once

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

// A dialog over a dimmed window that a click outside its card, Escape or its close button
// dismisses. It lives inside the window it covers (no window of its own, no nested event loop)
// and deletes itself once dismissed; `closed` tells whoever waits for it.
class DismissibleDialog : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString title = {};
        QString message = {};
        // Shown under the message, owned by the dialog once given.
        QWidget* content = nullptr;
        QString closeLabel = QStringLiteral("Close");
        int maxWidth = 480;
    };

    static constexpr int kPadding = 24;
    static constexpr int kWindowMargin = 24;
    static constexpr double kScrimAlpha = 0.54;

    // Opens the dialog over the window of `context`; null when there is no context.
    static DismissibleDialog* open(QWidget* context, Params params);

    // Closes it (once): `closed` is emitted and the dialog is deleted on the next loop turn.
    void dismiss();
    bool isDismissed() const { return m_dismissed; }

    QFrame* card() const { return m_card; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* closeButton() const { return m_close; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DismissibleDialog(QWidget* window, Params params);
    void reposition();
    void applyThemeColours();

    Params m_params;
    QFrame* m_card = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_close = nullptr;
    bool m_dismissed = false;
    bool m_restyling = false;
};
