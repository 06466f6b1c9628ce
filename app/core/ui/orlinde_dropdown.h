#pragma once

#include <QList>
#include <QMargins>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>

class QScrollArea;
class OrlindeDropdown;

// Builds the widget that shows an item (in the button or in a menu row).
using WidgetFactory = std::function<QWidget*(QWidget* parent)>;

// One entry of a dropdown: its value (an invalid QVariant is "no value": the row cannot be
// chosen) and what shows it; without a factory the text is shown.
struct DropdownItem {
    QVariant value = {};
    QString text = {};
    WidgetFactory build = {};
};

// The open menu of a dropdown, drawn in the window's root overlay so that no panel clips it:
// a transparent layer over the whole window that closes the menu on any click outside the
// panel, and the panel below the button, as wide as it, with 40 px rows.
class DropdownPopover : public QWidget {
    Q_OBJECT
public:
    DropdownPopover(OrlindeDropdown* dropdown, QWidget* window);

    QWidget* panel() const { return m_panel; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // The rows, in item order.
    QList<QWidget*> rows() const { return m_rows; }
    // Index of the row that shows the check mark, or −1.
    int checkedRow() const { return m_checked; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    OrlindeDropdown* m_dropdown;
    QWidget* m_panel = nullptr;
    QScrollArea* m_scroll = nullptr;
    QList<QWidget*> m_rows;
    int m_checked = -1;
};

// A compact dropdown button whose menu opens below it. Values compare with QVariant's ==.
class OrlindeDropdown : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QVariant value = {};
        QList<DropdownItem> items = {};
        std::function<void(const QVariant&)> onChanged = {};
        // What the button shows for the selected item instead of the item's own widget: a
        // list parallel to the items.
        std::function<QList<WidgetFactory>()> selectedItemBuilder = {};
        // Room around the shown item and the arrow; a compact dropdown sits in a panel header.
        QMargins padding = {12, 10, 12, 10};
        // The open menu is as wide as the button, or this wide when the button is narrower.
        int menuMinWidth = 0;
    };

    static constexpr double kRadius = 12;

    explicit OrlindeDropdown(Params params, QWidget* parent = nullptr);
    ~OrlindeDropdown() override;

    const Params& params() const { return m_params; }
    QVariant value() const { return m_params.value; }
    void setValue(const QVariant& value);
    void setItems(const QList<DropdownItem>& items);

    // Index of the first item whose value equals the current value, or −1.
    int selectedIndex() const;
    // Index of the item the button shows: the selected one, or the first without a builder;
    // −1 when nothing is shown.
    int displayedIndex() const;

    bool isOpen() const { return m_popover != nullptr; }
    DropdownPopover* popover() const { return m_popover; }
    void toggle();
    void closeMenu();

    bool isDark() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class DropdownPopover;
    void choose(int index);
    void rebuildDisplay();

    Params m_params;
    QWidget* m_displaySlot;
    QWidget* m_display = nullptr;
    QWidget* m_arrow;
    QPointer<DropdownPopover> m_popover;
};
