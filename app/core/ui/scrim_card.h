#pragma once

#include <QWidget>
#include <functional>

class QFrame;

// A card centred over its dimmed window. It lives inside the window it covers (no window of its
// own, no nested event loop), follows the window's size and restyles itself when the theme
// changes. Dialogs built on it add the card's content and decide what closes them.
class ScrimCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 24;
    static constexpr int kWindowMargin = 24;
    static constexpr double kScrimAlpha = 0.54;

    QFrame* card() const { return m_card; }

protected:
    ScrimCard(QWidget* window, int maxCardWidth);

    // A click outside the card or Escape runs `dismiss` (the dialog's "no"); without one both do
    // what a plain widget does.
    void dismissWith(std::function<void()> dismiss) { m_dismiss = std::move(dismiss); }
    // Shows it over the whole window, on top, with the card sized for its final fonts.
    void showOverWindow();
    // Stops following the window and hides; the dialog then reports and deletes itself.
    void leaveWindow();
    // Applies the theme's colours to the card's content; called again on each theme change.
    virtual void restyle() { }
    // Runs restyle() with theme-change events ignored meanwhile (it sets palettes itself).
    void restyleNow();
    void reposition();

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFrame* m_card = nullptr;
    int m_maxCardWidth;
    bool m_restyling = false;
    std::function<void()> m_dismiss;
};
