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
