/*
 * Tests how a view of note blocks turns clicks and keys into callbacks, and which text colour it
 * picks for a background. The fixture places the view in a window that records keys, and collects
 * callback results in vectors. Single taps are held back for the double-click interval, so the
 * tests move a fake clock before they look for one.
 */
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/notes/widgets/note_block_view.h"
#include "support/fake_clock_provider.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QStyleHints>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The window around the view: it hears the keys the view leaves alone.
struct KeyCatcher : QWidget {
    std::vector<int> keys;
    // Doesn't call the base class, which would ignore the event and pass it further up.
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

class NoteBlockViewTest : public testing::Test {
protected:
    NoteBlockViewTest()
        : view(stage.container, false,
            {.onTap = [this](int index) { taps.push_back(index); },
                .onDoubleTap = [this](int index) { doubleTaps.push_back(index); },
                .onKey =
                    [this](const QKeyEvent& event) {
                        // The handler is given other key events too, such as releases. Counting
                        // presses only gives one entry per key.
                        if (event.type() == QEvent::KeyPress)
                            keys.push_back(event.key());
                    }},
            &window)
    {
        window.resize(400, 300);
        view.resize(400, 300);
        view.setBlocks({"First", "Second"},
            {QJsonDocument::fromJson(R"([{"insert":"First\n"}])").array(), {}}, std::nullopt);
        window.show();
    }

    QPoint centreOf(int index) { return view.blockRect(index).center(); }
    void passDoubleClickTime()
    {
        stage.clock.advance(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    }

    // The order matters: the view uses the clock's container and the window when it is built. It
    // is also destroyed before its parent window, which would otherwise try to delete it.
    GlobalFakeClock stage;
    KeyCatcher window;
    NoteBlockView view;
    std::vector<int> taps;
    std::vector<int> doubleTaps;
    std::vector<int> keys;
};

} // namespace

TEST_F(NoteBlockViewTest, ATapWaitsOutTheDoubleClickAndADoubleTapNeverStagesFirst)
{
    ASSERT_EQ(view.blockAt(centreOf(1)), 1);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(1));
    EXPECT_TRUE(taps.empty());
    passDoubleClickTime();
    EXPECT_EQ(taps, std::vector<int> {1});
    EXPECT_EQ(window.focusWidget(), &view);

    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, centreOf(0));
    // Waiting once more shows that the first click of the pair left no tap pending.
    passDoubleClickTime();
    EXPECT_EQ(doubleTaps, std::vector<int> {0});
    EXPECT_EQ(taps, std::vector<int> {1});

    // Below the last block there is nothing to tap.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(10, 290));
    passDoubleClickTime();
    EXPECT_EQ(taps, std::vector<int> {1});
}

TEST_F(NoteBlockViewTest, KeysGoToTheHandlerAndOnToTheWindow)
{
    QTest::keyClick(&view, Qt::Key_Down);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(keys, (std::vector<int> {Qt::Key_Down, Qt::Key_Return}));
    // The handler seeing a key doesn't use it up: the parent window gets the same ones in the same
    // order.
    EXPECT_EQ(window.keys, keys);
}

TEST(NoteBlockViewColours, TextFollowsTheOutputBackground)
{
    EXPECT_EQ(NoteBlockView::textColorOn(QColor(Qt::white)), QColor(Qt::black));
    EXPECT_EQ(NoteBlockView::textColorOn(QColor(0xFFFF00)), QColor(Qt::black));
    EXPECT_EQ(NoteBlockView::textColorOn(QColor(Qt::black)), QColor(Qt::white));
    EXPECT_EQ(NoteBlockView::textColorOn(QColor(0x1E3A8A)), QColor(Qt::white));
}
