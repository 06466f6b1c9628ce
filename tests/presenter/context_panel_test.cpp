#include "context_tab_fixture.h"
#include "core/providers/active_search_focus.h"
#include "core/ui/resize_grips.h"
#include "core/ui/text_editing_controller.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "features/presenter/providers/verse_context_prefs.h"
#include "features/presenter/widgets/context_panel.h"
#include "features/presenter/widgets/context_passage_search_input.h"
#include "features/presenter/widgets/context_search_column.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

class ContextPanelTest : public ContextTabTest { };

TEST_F(ContextPanelTest, EachGripDragSavesOnceAtItsEnd)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    ContextPanel& p = openPanel(1200, 600);
    const double bodyWidth = p.body()->width();
    ASSERT_EQ(p.widths(), computeContextPanelWidths({.width = bodyWidth}));

    // Search: the drag shows its pending width, never below 200, and stores nothing until it
    // ends.
    drag(p.searchGrip(), {60}, false);
    EXPECT_EQ(p.widths().search, 380);
    EXPECT_EQ(container.read(contextSearchWidthProvider).state(), 320);
    drag(p.searchGrip(), {-400}, true);
    EXPECT_EQ(container.read(contextSearchWidthProvider).state(), 200);
    EXPECT_EQ(p.searchColumn()->width(), 200);

    // Versions and high-confidence grips.
    drag(p.versionsGrip(), {30});
    EXPECT_EQ(container.read(versionsColWidthProvider).state(), 100);
    drag(p.highConfGrip(), {200});
    // 520 asked, at most 0.4 of the width kept.
    EXPECT_DOUBLE_EQ(
        container.read(highConfWidthProvider).state(), std::min(520.0, 0.4 * bodyWidth));

    passDebounce();
    ASSERT_EQ(puts().size(), 1);
    const QJsonObject saved = parseObject(puts().at(0).body).value("verseContext").toObject();
    EXPECT_EQ(saved.value("searchWidth").toDouble(), 200);
    EXPECT_EQ(saved.value("versionsWidth").toDouble(), 100);
    EXPECT_DOUBLE_EQ(saved.value("highConfWidth").toDouble(), std::min(520.0, 0.4 * bodyWidth));

    // A drag back to the stored value commits nothing new.
    drag(p.versionsGrip(), {10, -10});
    passDebounce();
    EXPECT_EQ(puts().size(), 1);

    // Reader and Strong's share the rest by a ratio.
    container.read(strongsModeNotifierProvider)->set(true);
    settle();
    ASSERT_NE(p.strongsGrip(), nullptr);
    const double rest = p.widths().rest2;
    drag(p.strongsGrip(), {40});
    EXPECT_NEAR(container.read(contextRightColSplitProvider).state(), (rest / 2 + 40) / rest, 1e-9);
}

// A grip moves its own divider by the way the pointer went, and the columns left of it stay:
// while dragging, once stored, and after the panel is laid out again. A divider stops where its
// column or the reader reaches a limit: on a 990 px panel the defaults leave the reader its
// readable 300 px (high-confidence and search give 22 px each), so nothing widens there
// until a column left of the reader is narrowed; on 1200 px each grip goes either way.
TEST_F(ContextPanelTest, EachGripMovesItsOwnDividerByTheWayDraggedAndTheColumnsLeftOfItStay)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    enum Grip { highConf, search, versions, strongs };
    const char* names[] = {"high-confidence", "search", "versions", "Strong's"};
    struct Case {
        int width;
        bool strongsOn;
        Grip grip;
        int step;
        int moved; // how far its divider goes
    };
    const QList<Case> cases {
        {990, false, search, +30, 0},
        {990, false, search, -30, -30},
        {990, false, highConf, +30, 0},
        {990, false, highConf, -30, -30},
        {990, false, versions, +30, 0},
        {990, false, versions, -30, -10}, // the versions' 60 px
        {1200, false, highConf, +30, +30},
        {1200, false, highConf, -30, -30},
        {1200, false, search, +30, +30},
        {1200, false, search, -30, -30},
        {1200, false, versions, +30, +30},
        {1200, false, versions, -30, -10},
        {1600, true, highConf, +30, +30},
        {1600, true, search, -30, -30},
        {1600, true, versions, +30, +30},
        {1600, true, strongs, +30, +30},
        {1600, true, strongs, -30, -30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(names[c.grip]) + " " + std::to_string(c.step) + " at "
            + std::to_string(c.width) + (c.strongsOn ? " with Strong's" : ""));
        container.read(highConfWidthProvider).set(320);
        container.read(contextSearchWidthProvider).set(320);
        container.read(versionsColWidthProvider).set(70);
        container.read(contextRightColSplitProvider).set(0.5);
        container.read(strongsModeNotifierProvider)->set(c.strongsOn);
        ContextPanel& p = openPanel(c.width, 600);
        settle();
        ASSERT_EQ(p.body()->width(), c.width);
        const auto dividers = [&p] {
            QList<int> x {p.highConfGrip()->x(), p.searchGrip()->x(), p.versionsGrip()->x()};
            if (p.strongsGrip())
                x.append(p.strongsGrip()->x());
            return x;
        };
        const QList<ColumnSplitGrip*> grips {
            p.highConfGrip(), p.searchGrip(), p.versionsGrip(), p.strongsGrip()};
        const QList<int> before = dividers();
        // The columns between the grip and the reader keep their widths: their dividers go
        // along; the reader takes the difference, so the Strong's divider stays.
        QList<int> expected = before;
        for (int i = c.grip; i < before.size(); ++i) {
            if (i == c.grip || i < strongs)
                expected[i] += c.moved;
        }

        drag(grips[c.grip], {c.step / 3, c.step - c.step / 3}, false);
        QApplication::processEvents();
        for (int i = 0; i < before.size(); ++i)
            EXPECT_NEAR(dividers()[i], expected[i], 1) << names[i] << " while dragging";
        QTest::mouseRelease(
            grips[c.grip], Qt::LeftButton, Qt::NoModifier, grips[c.grip]->rect().center());
        settle();
        for (int i = 0; i < before.size(); ++i)
            EXPECT_NEAR(dividers()[i], expected[i], 1) << names[i] << " once stored";
        closePanel();
        ContextPanel& again = openPanel(c.width, 600);
        settle();
        QList<int> reopened {
            again.highConfGrip()->x(), again.searchGrip()->x(), again.versionsGrip()->x()};
        if (again.strongsGrip())
            reopened.append(again.strongsGrip()->x());
        for (int i = 0; i < before.size(); ++i)
            EXPECT_NEAR(reopened[i], expected[i], 1) << names[i] << " laid out again";
        closePanel();
    }
}

// A drag out and back stores and sends nothing.
TEST_F(ContextPanelTest, ADragBackToItsStartStoresNothing)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    for (int width : {720, 1000}) {
        ContextPanel& p = openPanel(width, 600);
        for (ColumnSplitGrip* grip : {p.highConfGrip(), p.searchGrip(), p.versionsGrip()}) {
            const int x = grip->x();
            drag(grip, {1, -1});
            settle();
            EXPECT_EQ(grip->x(), x) << width;
        }
        EXPECT_EQ(container.read(highConfWidthProvider).state(), 320) << width;
        EXPECT_EQ(container.read(contextSearchWidthProvider).state(), 320) << width;
        EXPECT_EQ(container.read(versionsColWidthProvider).state(), 70) << width;
        EXPECT_FALSE(container.read(displaySettingsWriterProvider).hasPendingSave()) << width;
        closePanel();
    }
    passDebounce();
    EXPECT_TRUE(puts().isEmpty());
}

TEST_F(ContextPanelTest, HighConfidenceToggleFoldsToTheRailAndOpensAt220)
{
    openPanel(1200, 600);
    container.read(highConfWidthProvider).set(300);
    settle();
    ContextPanel& p = *panel;
    EXPECT_TRUE(p.highConfGrip()->isVisible());
    p.highConfColumn()->toggle();
    settle();
    EXPECT_EQ(container.read(highConfWidthProvider).state(), 40);
    EXPECT_FALSE(p.highConfGrip()->isVisible());
    EXPECT_EQ(p.highConfColumn()->width(), 40);
    p.highConfColumn()->toggle();
    settle();
    EXPECT_EQ(container.read(highConfWidthProvider).state(), 220);
}

TEST_F(ContextPanelTest, FoldedSearchKeepsItsFieldAndTheFindShortcutOpensIt)
{
    ContextPanel& p = openPanel(1200, 600);
    type(QStringLiteral("grace"));
    QTest::mouseClick(p.searchColumn()->findChild<QWidget*>("collapseSearch"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(container.read(contextSearchExpandedProvider).state());
    EXPECT_TRUE(p.rail()->isVisible());
    EXPECT_FALSE(p.searchColumn()->isVisible());
    EXPECT_EQ(p.searchSlot()->width(), 40);
    EXPECT_FALSE(p.searchGrip()->isVisible());

    // The shortcut's entry stays registered while folded; using it opens the column, focuses
    // the field and selects its text.
    const ActiveSearchMap& searches = container.read(activeSearchFocusProvider).state();
    ASSERT_TRUE(searches.contains(BottomTab::context));
    searches.at(BottomTab::context).focus();
    settle();
    EXPECT_TRUE(container.read(contextSearchExpandedProvider).state());
    EXPECT_TRUE(p.searchColumn()->isVisible());
    EXPECT_EQ(field().text(), "grace");
    EXPECT_TRUE(field().hasFocus());
    EXPECT_EQ(field().selectedText(), "grace");
    EXPECT_EQ(p.searchSlot()->width(), 320);

    // The rail's own button expands too.
    container.read(contextSearchExpandedProvider).set(false);
    settle();
    QTest::mouseClick(p.rail()->findChild<QWidget*>("expandSearch"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(container.read(contextSearchExpandedProvider).state());
    EXPECT_EQ(field().text(), "grace");
}
