/*
 * Runs the dropdown inside a real window: the button's text, the popover's size, place and scroll
 * offset, and what clicks do. Opening it lays a popover over the whole window with the panel of
 * rows inside, and a chosen value comes back through the change callback into the page's list. The
 * helper page owns the window and pumps events once, so geometry is valid when a test starts.
 */
#include "core/ui/elided_label.h"
#include "core/ui/orlinde_dropdown.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

QList<DropdownItem> numbered(int count)
{
    QList<DropdownItem> items;
    // Value, label number and row index agree, so value 9 is "Item 9" in row 9.
    for (int i = 0; i < count; ++i)
        items << DropdownItem {i, QStringLiteral("Item %1").arg(i)};
    return items;
}

struct DropdownPage {
    QWidget window;
    OrlindeDropdown* dropdown;
    QList<QVariant> chosen;

    explicit DropdownPage(OrlindeDropdown::Params params)
    {
        // The callback holds a pointer to this page, so the page must stay where it was built. It
        // is set before the parameters are moved into the dropdown.
        params.onChanged = [this](const QVariant& v) { chosen << v; };
        auto* column = new QVBoxLayout(&window);
        dropdown = new OrlindeDropdown(std::move(params), &window);
        column->addWidget(dropdown);
        column->addStretch();
        // Tall enough for the highest panel, 320 pixels, to open below the button.
        window.resize(300, 800);
        window.show();
        QApplication::processEvents();
    }

    QString shownText() const
    {
        // The button's text is taken from the first elided label below it; finding none means the
        // button shows nothing.
        const auto labels = dropdown->findChildren<ElidedLabel*>();
        return labels.isEmpty() ? QString() : labels.first()->text();
    }
};

} // namespace

TEST(OrlindeDropdown, PanelHeightPlacementAndInitialOffset)
{
    useTheme(false);
    struct Row {
        const char* name;
        int items;
        QVariant value;
        int panelHeight;
        int offset;
        int checked;
    };
    // Rows are 40 high and the panel stops at 320: three items give 120, twenty would need 800.
    // The selected row is centred where the range allows. Row 9 has its middle at 380, less half
    // the panel gives 220; row 19 would give 620 but stops at 800 − 320 = 480.
    const Row rows[] = {
        {"three items", 3, 1, 120, 0, 1},
        {"twenty items, tenth selected", 20, 9, 320, 220, 9},
        {"twenty items, last selected", 20, 19, 320, 480, 19},
        {"value matching nothing", 20, 99, 320, 0, -1},
        {"no value", 5, QVariant(), 200, 0, -1},
    };
    for (const Row& row : rows) {
        DropdownPage p({.value = row.value, .items = numbered(row.items)});
        p.dropdown->toggle();
        ASSERT_TRUE(p.dropdown->isOpen()) << row.name;
        DropdownPopover* popover = p.dropdown->popover();
        QApplication::processEvents();
        EXPECT_EQ(popover->panel()->height(), row.panelHeight) << row.name;
        EXPECT_EQ(popover->scrollArea()->verticalScrollBar()->value(), row.offset) << row.name;
        EXPECT_EQ(popover->checkedRow(), row.checked) << row.name;
        EXPECT_EQ(popover->rows().first()->height(), 40) << row.name;

        // The popover has the window's geometry, so a position in the window can be compared
        // directly with the panel's. The panel sits 4 pixels below the button at the same width.
        const QPoint button = p.dropdown->mapTo(&p.window, QPoint(0, 0));
        EXPECT_EQ(popover->panel()->geometry(),
            QRect(button.x(), button.y() + p.dropdown->height() + 4, p.dropdown->width(),
                row.panelHeight))
            << row.name;
        EXPECT_EQ(popover->geometry(), p.window.rect()) << row.name;
    }
}

TEST(OrlindeDropdown, ButtonShowsTheSelectedOrFirstItem)
{
    useTheme(false);
    DropdownPage selected({.value = 2, .items = numbered(4)});
    EXPECT_EQ(selected.shownText(), QStringLiteral("Item 2"));
    DropdownPage unmatched({.value = 42, .items = numbered(4)});
    EXPECT_EQ(unmatched.shownText(), QStringLiteral("Item 0"));

    // With a builder, the built widget of the selected index, or nothing when the list is short.
    auto builder = [] {
        // Two factories for four items, so indexes 2 and 3 have nothing to build.
        return QList<WidgetFactory> {
            [](QWidget* parent) { return new ElidedLabel(QStringLiteral("built 0"), parent); },
            [](QWidget* parent) { return new ElidedLabel(QStringLiteral("built 1"), parent); },
        };
    };
    DropdownPage built({.value = 1, .items = numbered(4), .selectedItemBuilder = builder});
    EXPECT_EQ(built.shownText(), QStringLiteral("built 1"));
    DropdownPage pastTheEnd({.value = 2, .items = numbered(4), .selectedItemBuilder = builder});
    EXPECT_EQ(pastTheEnd.dropdown->displayedIndex(), 2);
    EXPECT_TRUE(pastTheEnd.shownText().isEmpty());
    // Without a builder an unmatched value falls back to the first item; with one the button stays
    // empty.
    DropdownPage noMatch({.value = 9, .items = numbered(4), .selectedItemBuilder = builder});
    EXPECT_TRUE(noMatch.shownText().isEmpty());
}

TEST(OrlindeDropdown, ChoosingAndClosing)
{
    useTheme(true);
    QList<DropdownItem> items = numbered(3);
    // Inserting at 1 shifts the rows: 0 is Item 0, 1 the heading, 2 is Item 1 and 3 is Item 2, the
    // selected one. The clicks below use these row numbers.
    items.insert(1, DropdownItem {QVariant(), QStringLiteral("Heading without value")});
    DropdownPage p({.value = 2, .items = items});

    // A click on the button opens; a click anywhere outside the panel closes.
    clickAt(p.dropdown);
    ASSERT_TRUE(p.dropdown->isOpen());
    // Near the bottom of the 800 pixel window, far below a panel of four rows.
    clickAt(p.dropdown->popover(), QPoint(5, 780));
    EXPECT_FALSE(p.dropdown->isOpen());

    // A row without a value does nothing and the menu stays open.
    clickAt(p.dropdown);
    clickAt(p.dropdown->popover()->rows()[1]);
    EXPECT_TRUE(p.dropdown->isOpen());
    EXPECT_TRUE(p.chosen.isEmpty());

    // Choosing the selected row still reports it and closes.
    clickAt(p.dropdown->popover()->rows()[3]);
    EXPECT_EQ(p.chosen, QList<QVariant> {2});
    EXPECT_FALSE(p.dropdown->isOpen());

    clickAt(p.dropdown);
    clickAt(p.dropdown->popover()->rows()[0]);
    // The list keeps the earlier choice, so this also shows that the click added exactly one
    // entry.
    EXPECT_EQ(p.chosen, (QList<QVariant> {2, 0}));
    EXPECT_FALSE(p.dropdown->isOpen());

    // Over the button, the open menu's layer takes the click: it closes and does not reopen.
    clickAt(p.dropdown);
    ASSERT_TRUE(p.dropdown->isOpen());
    clickAt(p.dropdown->popover(), p.dropdown->mapTo(&p.window, p.dropdown->rect().center()));
    EXPECT_FALSE(p.dropdown->isOpen());
    // The theme is shared by the whole process, so it is switched back for later tests.
    useTheme(false);
}
