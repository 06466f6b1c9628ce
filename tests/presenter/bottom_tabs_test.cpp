/*
 * Checks how the open bottom tab and the detection mode live in provider holders, persist through
 * QSettings and drive the tab panel. Tests change state through the holders or write raw settings,
 * then swap in a new container to imitate a restart and read the state back. The two are linked in
 * one direction here: toggling the mode also switches the tab and the scripture flag, while
 * restoring a mode leaves the tab alone. The last test puts a real panel in a window to check that
 * clicks and outside changes both reach its pages.
 */
#include "core/providers/bottom_tabs_provider.h"
#include "features/presenter/widgets/bottom_tabs_panel.h"
#include "features/transcription/providers/detection_mode_notifier.h"
#include "features/transcription/providers/scripture_detection_enabled.h"
#include "platform/state/ref.h"

#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

class BottomTabsTest : public ::testing::Test {
protected:
    // Empties the whole settings store before and after each test, since values left there would
    // be picked up by the next one.
    BottomTabsTest() { QSettings().clear(); }
    ~BottomTabsTest() override { QSettings().clear(); }

    // A fresh run: the holders are built again from the stored values.
    void restart() { container = std::make_unique<ProviderContainer>(); }
    BottomTab tab() { return container->read(bottomTabsProvider).state(); }
    DetectionMode mode() { return container->read(detectionModeProvider).state(); }
    bool scriptureFlag() { return container->read(scriptureDetectionEnabledProvider).state(); }
    // A missing key comes back as an invalid QVariant, which is how a test can tell "nothing
    // written" from an empty value.
    QVariant stored(const char* key) { return QSettings().value(QLatin1String(key)); }

    std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>();
};

} // namespace

TEST_F(BottomTabsTest, AStoredTabNameOpensItsTabAndAnUnknownOneKeepsVerseContext)
{
    // Two stored names, "library" and "media", open the same tab. Names are case-sensitive, so
    // "Songs" falls back to context, as do the empty string and the number 3.
    const struct {
        QVariant stored;
        BottomTab expected;
    } cases[] = {
        {QVariant(), BottomTab::context},
        {"songs", BottomTab::songs},
        {"dictionary", BottomTab::dictionary},
        {"library", BottomTab::media},
        {"media", BottomTab::media},
        {"studio", BottomTab::context},
        {"", BottomTab::context},
        {"Songs", BottomTab::context},
        {3, BottomTab::context},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        QSettings().setValue(BottomTabsNotifier::kSettingsKey, c.stored);
        // The value is stored first because the new container has to find it when its tab is read.
        restart();
        EXPECT_EQ(tab(), c.expected);
    }
}

TEST_F(BottomTabsTest, ARestartKeepsTheTabAndTheModeAndTheOpenTabWritesNothing)
{
    container->read(bottomTabsProvider).setActive(BottomTab::notes);
    EXPECT_EQ(stored(BottomTabsNotifier::kSettingsKey), QStringLiteral("notes"));
    // With the key removed, a repeated write would show; otherwise "notes" would be there either
    // way. Activating the tab that is already open must leave the key missing.
    QSettings().remove(BottomTabsNotifier::kSettingsKey);
    container->read(bottomTabsProvider).setActive(BottomTab::notes);
    EXPECT_FALSE(stored(BottomTabsNotifier::kSettingsKey).isValid());
    container->read(bottomTabsProvider).setActive(BottomTab::media);

    // The toggle to song mode opens the songs tab over media, so songs is what the restart
    // restores.
    container->read(detectionModeProvider).toggle();
    restart();
    EXPECT_EQ(tab(), BottomTab::songs);
    EXPECT_EQ(mode(), DetectionMode::song);
    EXPECT_FALSE(scriptureFlag());
}

TEST_F(BottomTabsTest, TogglingSwitchesModeFlagTabAndStoredName)
{
    EXPECT_TRUE(scriptureFlag());
    // Starting from dictionary shows that toggling picks the tab by mode: songs, then context,
    // without returning to the tab open before.
    container->read(bottomTabsProvider).setActive(BottomTab::dictionary);
    container->read(detectionModeProvider).toggle();
    EXPECT_EQ(mode(), DetectionMode::song);
    EXPECT_FALSE(scriptureFlag());
    EXPECT_EQ(tab(), BottomTab::songs);
    EXPECT_EQ(stored(DetectionModeNotifier::kSettingsKey), QStringLiteral("song"));

    container->read(detectionModeProvider).toggle();
    EXPECT_EQ(mode(), DetectionMode::scripture);
    EXPECT_TRUE(scriptureFlag());
    EXPECT_EQ(tab(), BottomTab::context);
    EXPECT_EQ(stored(DetectionModeNotifier::kSettingsKey), QStringLiteral("scripture"));
}

// Unlike a toggle, which would open songs, restoring "song" keeps the stored notes tab.
TEST_F(BottomTabsTest, ARestoredSongModeLowersTheFlagButLeavesTheTab)
{
    QSettings().setValue(BottomTabsNotifier::kSettingsKey, "notes");
    QSettings().setValue(DetectionModeNotifier::kSettingsKey, "song");
    restart();
    EXPECT_EQ(mode(), DetectionMode::song);
    EXPECT_FALSE(scriptureFlag());
    EXPECT_EQ(tab(), BottomTab::notes);

    // An unknown mode name falls back to scripture, and the flag follows.
    QSettings().setValue(DetectionModeNotifier::kSettingsKey, "hymns");
    restart();
    EXPECT_EQ(mode(), DetectionMode::scripture);
    EXPECT_TRUE(scriptureFlag());
}

TEST_F(BottomTabsTest, APillClickTakesTheFocusFirstAndTheHolderMovesThePages)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    // The panel belongs to the local window, so it is gone before the fixture's container that it
    // was built on.
    auto* panel = new BottomTabsPanel(*container, false, &window);
    layout->addWidget(panel);
    window.resize(900, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    // A widget has focus only in the active window, so the focus checks below mean nothing until
    // this succeeds.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());

    QTest::mouseClick(panel->pill(BottomTab::media), Qt::LeftButton);
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(tab(), BottomTab::media);
    // The page index is the enum's integer value, so pages must be added in the order of
    // BottomTab.
    EXPECT_EQ(panel->pages()->currentIndex(), int(BottomTab::media));
    EXPECT_TRUE(panel->pill(BottomTab::media)->isSelected());
    EXPECT_FALSE(panel->pill(BottomTab::context)->isSelected());

    // A switch from elsewhere (a spoken "define") moves the pages too.
    container->read(bottomTabsProvider).setActive(BottomTab::dictionary);
    EXPECT_EQ(panel->pages()->currentIndex(), int(BottomTab::dictionary));
    EXPECT_TRUE(panel->pill(BottomTab::dictionary)->isSelected());
}
