#pragma once

#include <QScrollArea>
#include <array>

// One keyboard shortcut as the list shows it.
struct ShortcutInfo {
    const char* keys;
    const char* action;
    const char* scope;
};

// The search shortcut's keys: Ctrl stands where the Mac has Cmd.
inline constexpr auto kSearchShortcutKeys = "Ctrl + F";

// The read-only list of the keyboard shortcuts the program implements.
class ShortcutsTab : public QScrollArea {
    Q_OBJECT
public:
    static const std::array<ShortcutInfo, 7>& shortcuts();

    explicit ShortcutsTab(bool isDark, QWidget* parent = nullptr);
    // The shortcut rows and the dividers between them, top to bottom.
    QList<QWidget*> rows() const { return m_rows; }
    QList<QWidget*> dividers() const { return m_dividers; }

private:
    QList<QWidget*> m_rows;
    QList<QWidget*> m_dividers;
};
