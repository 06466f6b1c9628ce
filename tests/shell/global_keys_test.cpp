#include "core/providers/active_search_focus.h"
#include "core/providers/bottom_tabs_provider.h"
#include "features/main/pages/main_shell.h"
#include "features/main/widgets/global_shortcuts.h"
#include "features/presenter/widgets/go_live_panel.h"
#include "features/stage/providers/stage_controller.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/verse_chapter_source.h"
#include "platform/state/ref.h"
#include "shell_test_fixture.h"
#include "support/fixed_chapter_source.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The key as Qt delivers it: to the focused widget first, then up its parents while nobody
// accepts it.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target);
    QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(target, &event);
}

} // namespace

class GlobalKeysTest : public ShellTest {
protected:
    void SetUp() override
    {
        container.overrideWith(
            verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
                return std::make_unique<FixedChapterSource>(
                    QMap<int, QString> {{16, QStringLiteral("For God so loved the world")},
                        {17, QStringLiteral("For God sent not his Son")},
                        {18, QStringLiteral("He that believeth on him")}});
            });
        shell = &startSignedIn();
        // A field on the page, standing in for the console's passage search.
        auto* page = shell->currentPage();
        field = new QLineEdit(page);
        otherField = new QLineEdit(page);
        field->setGeometry(20, 20, 200, 30);
        otherField->setGeometry(20, 60, 200, 30);
        for (QLineEdit* edit : {field, otherField}) {
            edit->show();
            edit->raise();
        }
        verses = &container.read(versesControllerProvider);
        runTask(verses->loadChapter(QStringLiteral("John"), 3));
        verses->sendToLive(16);
        ASSERT_EQ(verses->liveVerse()->verse, 16);
        shell->shortcuts()->setFocus();
        ASSERT_TRUE(waitFor([this] { return shell->shortcuts()->hasFocus(); }));
    }

    int live() const { return verses->liveVerse()->verse; }
    int preview() const { return verses->previewVerse() ? verses->previewVerse()->verse : 0; }

    MainShell* shell = nullptr;
    VersesController* verses = nullptr;
    QLineEdit* field = nullptr;
    QLineEdit* otherField = nullptr;
};

TEST_F(GlobalKeysTest, DownStepsLiveAndPreviewAndModifiedKeysDoNothing)
{
    press(Qt::Key_Down);
    EXPECT_EQ(live(), 17);
    EXPECT_EQ(preview(), 17);
    press(Qt::Key_Up);
    EXPECT_EQ(live(), 16);

    press(Qt::Key_Down, Qt::ShiftModifier);
    press(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(live(), 16);
    const VersesState before = verses->state();
    const StageState shown = container.read(stageControllerProvider).state();
    press(Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(verses->state(), before);
    EXPECT_EQ(container.read(stageControllerProvider).state(), shown);
}

TEST_F(GlobalKeysTest, AFocusedLineEditKeepsItsCaretKeysAndEnter)
{
    field->setFocus();
    ASSERT_TRUE(waitFor([this] { return field->hasFocus(); }));
    QTest::keyClicks(field, QStringLiteral("John 3"));
    int returns = 0;
    QObject::connect(field, &QLineEdit::returnPressed, [&returns] { ++returns; });

    press(Qt::Key_Left);
    press(Qt::Key_Left);
    EXPECT_EQ(field->cursorPosition(), 4);
    press(Qt::Key_Right);
    EXPECT_EQ(field->cursorPosition(), 5);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_EQ(returns, 1);
    EXPECT_EQ(live(), 16);
    EXPECT_EQ(field->text(), QStringLiteral("John 3"));
}

TEST_F(GlobalKeysTest, CtrlFFocusesTheOpenTabsSearchFromAnotherFieldOnce)
{
    int focusCalls = 0;
    container.read(activeSearchFocusProvider)
        .registerSearch(BottomTab::dictionary, {field, [this, &focusCalls] {
                                                    ++focusCalls;
                                                    field->setFocus();
                                                }});
    otherField->setFocus();
    ASSERT_TRUE(waitFor([this] { return otherField->hasFocus(); }));

    // The open tab has no search: nothing happens.
    container.read(bottomTabsProvider).setActive(BottomTab::media);
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(focusCalls, 0);
    EXPECT_TRUE(otherField->hasFocus());

    container.read(bottomTabsProvider).setActive(BottomTab::dictionary);
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        int calls;
    };
    const Case cases[] = {
        {"Ctrl+F", Qt::ControlModifier, false, 1},
        {"held F repeats nothing", Qt::ControlModifier, true, 0},
        {"Ctrl+Shift+F", Qt::ControlModifier | Qt::ShiftModifier, false, 1},
        {"Meta+F", Qt::MetaModifier, false, 1},
        {"plain F", Qt::NoModifier, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        otherField->setFocus();
        ASSERT_TRUE(waitFor([this] { return otherField->hasFocus(); }));
        focusCalls = 0;
        press(Qt::Key_F, c.modifiers, c.autoRepeat);
        EXPECT_EQ(focusCalls, c.calls);
        EXPECT_EQ(field->hasFocus(), c.calls == 1);
    }

    // An input that went away leaves no entry behind; a newer one of the same tab stays.
    container.read(activeSearchFocusProvider).unregisterSearch(BottomTab::dictionary, otherField);
    EXPECT_TRUE(container.read(activeSearchFocusProvider).state().contains(BottomTab::dictionary));
    container.read(activeSearchFocusProvider).unregisterSearch(BottomTab::dictionary, field);
    EXPECT_FALSE(container.read(activeSearchFocusProvider).state().contains(BottomTab::dictionary));
}

TEST_F(GlobalKeysTest, ADialogOverTheShellKeepsItsKeys)
{
    int focusCalls = 0;
    container.read(activeSearchFocusProvider)
        .registerSearch(BottomTab::dictionary, {field, [this, &focusCalls] {
                                                    ++focusCalls;
                                                    field->setFocus();
                                                }});
    container.read(bottomTabsProvider).setActive(BottomTab::dictionary);

    // In-window dialogs are children of the window, laid over the shell.
    QWidget overlay(shell->window());
    auto* dialogField = new QLineEdit(&overlay);
    overlay.setGeometry(0, 0, 300, 100);
    overlay.show();
    overlay.raise();
    dialogField->setFocus();
    ASSERT_TRUE(waitFor([dialogField] { return dialogField->hasFocus(); }));

    press(Qt::Key_F, Qt::ControlModifier);
    press(Qt::Key_Down);
    EXPECT_EQ(focusCalls, 0);
    EXPECT_TRUE(dialogField->hasFocus());
    EXPECT_EQ(live(), 16);
}

// The promise of the Shortcuts tab: the arrows step the live verse anywhere but in a text
// input. Each focusable widget of the console (the search results, the deck and detection
// lists, buttons, scroll areas) is given the focus in turn, as a click on it or on the Live
// panel beside it leaves it, and each step reaches the live verse; the inputs and the views
// that step with the arrows themselves keep them.
TEST_F(GlobalKeysTest, EveryWidgetOfTheConsoleButAnInputLeavesTheArrowsToTheLiveVerse)
{
    QWidget* page = shell->currentPage();
    QStringList stepped;
    QStringList kept;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisible() || !widget->isEnabled())
            continue;
        const QString name = QString::fromLatin1(widget->metaObject()->className());
        if (GlobalShortcuts::takesArrowKeysItself(widget)) {
            kept.append(name);
            continue;
        }
        widget->setFocus(Qt::MouseFocusReason);
        if (!waitFor([widget] { return widget->hasFocus(); }))
            continue;
        SCOPED_TRACE(name.toStdString() + " " + widget->objectName().toStdString());
        press(Qt::Key_Down);
        EXPECT_EQ(live(), 17);
        press(Qt::Key_Right);
        EXPECT_EQ(live(), 18);
        press(Qt::Key_Up);
        EXPECT_EQ(live(), 17);
        press(Qt::Key_Left);
        ASSERT_EQ(live(), 16);
        EXPECT_EQ(preview(), 16);
        stepped.append(name);
    }
    // The console's canvas scrolls (and took the arrows) when a click on a panel without focus
    // of its own gave it the focus.
    EXPECT_TRUE(stepped.contains("QScrollArea")) << stepped.join(", ").toStdString();

    // Clicks as the operator makes them: on the Live panel and on the search results.
    QList<QWidget*> clicked {page->findChild<GoLivePanel*>()};
    if (auto* results = page->findChild<QListView*>("resultsList"))
        clicked.append(results->viewport());
    ASSERT_TRUE(clicked.first());
    for (QWidget* target : clicked) {
        SCOPED_TRACE(target->objectName().toStdString());
        if (!target->isVisible())
            continue;
        shell->shortcuts()->setFocus();
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QApplication::processEvents();
        ASSERT_TRUE(QApplication::focusWidget());
        press(Qt::Key_Down);
        EXPECT_EQ(live(), 17) << QApplication::focusWidget()->metaObject()->className();
        press(Qt::Key_Up);
        EXPECT_EQ(live(), 16);
    }
}
