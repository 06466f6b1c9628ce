#pragma once

#include <QWidget>

class ProviderContainer;

// The operator's keys around the signed-in shell. Arrow keys and Enter reach it only when the
// focused widget below did not take them (the console's lists handle their own arrows); they
// then step the live verse, page a staged word or promote the preview, except while a text
// field has focus. Ctrl+F (Meta+F) is caught for the whole application, text fields included,
// and focuses the search input of the console's open bottom tab, unless an in-window dialog
// over the shell holds the focus.
class GlobalShortcuts : public QWidget {
    Q_OBJECT
public:
    GlobalShortcuts(ProviderContainer& container, QWidget* child, QWidget* parent = nullptr);
    ~GlobalShortcuts() override;

    QWidget* child() const { return m_child; }

    // True while a single-line or multi-line text field holds the keyboard focus.
    static bool textEditorHasFocus();

    // Removes the application-wide key handler before the widget goes (the shell retires).
    void uninstall();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handleSearchKey(QKeyEvent* event);

    ProviderContainer& m_container;
    QWidget* m_child;
    bool m_installed = false;
};
