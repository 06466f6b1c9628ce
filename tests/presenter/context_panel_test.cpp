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

// Short of a readable reader the layout takes back part of what the stored widths ask for
// (at 1000 px the defaults show 303 | 303 | 70): a grip still puts its column where the
// pointer is, and a pointer back at its start stores and sends nothing.
TEST_F(ContextPanelTest, GripsFollowThePointerWhereTheReaderTakesRoomAndAReturnStoresNothing)
{
    ASSERT_TRUE(signIn(QJsonObject {}));
    struct Grip {
        const char* name;
        std::function<ResizeGrip*(ContextPanel&)> grip;
        std::function<double(const ContextPanelWidths&)> shown;
    };
    const QList<Grip> grips {
        {"high-confidence", [](ContextPanel& p) { return p.highConfGrip(); },
            [](const ContextPanelWidths& w) { return w.highConf; }},
        {"search", [](ContextPanel& p) { return p.searchGrip(); },
            [](const ContextPanelWidths& w) { return w.search; }},
        {"versions", [](ContextPanel& p) { return p.versionsGrip(); },
            [](const ContextPanelWidths& w) { return w.versions; }},
    };
    for (int width : {720, 1000}) {
        ContextPanel& p = openPanel(width, 600);
        ASSERT_EQ(p.body()->width(), width);
        for (const Grip& g : grips) {
            const double start = g.shown(p.widths());
            drag(g.grip(p), {1, -1});
            settle();
            EXPECT_DOUBLE_EQ(g.shown(p.widths()), start) << g.name << " at " << width;
        }
        EXPECT_EQ(container.read(highConfWidthProvider).state(), 320) << width;
        EXPECT_EQ(container.read(contextSearchWidthProvider).state(), 320) << width;
        EXPECT_EQ(container.read(versionsColWidthProvider).state(), 70) << width;
        EXPECT_FALSE(container.read(displaySettingsWriterProvider).hasPendingSave()) << width;
        closePanel();
    }
    passDebounce();
    EXPECT_TRUE(puts().isEmpty());

    ContextPanel& p = openPanel(1000, 600);
    ASSERT_DOUBLE_EQ(p.widths().highConf, 303);
    for (const Grip& g : grips) {
        const double start = g.shown(p.widths());
        drag(g.grip(p), {12, 8}, false);
        EXPECT_NEAR(g.shown(p.widths()), start + 20, 1e-6) << g.name << " while dragging";
        QTest::mouseRelease(g.grip(p), Qt::LeftButton, Qt::NoModifier, g.grip(p)->rect().center());
        settle();
        EXPECT_NEAR(g.shown(p.widths()), start + 20, 1e-6) << g.name << " once stored";
        // Back where it was, for the next grip.
        drag(g.grip(p), {-20});
        settle();
        EXPECT_NEAR(g.shown(p.widths()), start, 1e-6) << g.name << " dragged back";
    }
    // Further than the layout lets it go, the column stops at its widest (0.4 of the panel
    // asked for, 331.6 shown) instead of lagging far behind the pointer.
    drag(p.highConfGrip(), {50, 50});
    settle();
    EXPECT_NEAR(p.widths().highConf, 331.6, 1e-6);
    EXPECT_DOUBLE_EQ(container.read(highConfWidthProvider).state(), 400);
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
