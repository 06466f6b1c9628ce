#pragma once

#include <QWidget>

class ProviderContainer;

// The operator's keys around the signed-in shell. The arrow keys step the live verse or page a
// staged word from any widget of the shell but a text or value input and the few views that
// step with them themselves (own_arrow_keys.h): a list, table or tab bar with focus does not
// keep them. Enter reaches it when the focused widget below did not take it and promotes the
// preview, except while a text field has focus. Ctrl+F (Meta+F) is caught for the whole
// application, text fields included, and focuses the search input of the console's open bottom tab,
// unless an in-window dialog over the shell holds the focus.
class GlobalShortcuts : public QWidget {
    Q_OBJECT
public:
    GlobalShortcuts(ProviderContainer& container, QWidget* child, QWidget* parent = nullptr);
    ~GlobalShortcuts() override;

    QWidget* child() const { return m_child; }

    // True while a single-line or multi-line text field holds the keyboard focus.
    static bool textEditorHasFocus();
    // Whether the focused widget keeps the arrow keys (a text or value input, or a view that
    // steps with them itself); every other widget in the shell leaves them to the shortcuts.
    static bool takesArrowKeysItself(const QWidget* focus);

    // Removes the application-wide key handler before the widget goes (the shell retires).
    void uninstall();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handleSearchKey(QKeyEvent* event);
    bool handleArrowKey(QWidget* receiver, QKeyEvent* event);

    ProviderContainer& m_container;
    QWidget* m_child;
    bool m_installed = false;
};
