#include "platform/channels/channel_messenger.h"
#include "platform/channels/method_channel.h"
#include "runner/casting_plugin.h"
#include "runner/main_window.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

TEST(MainWindow, OpensOnThePrimaryScreensVisibleArea)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The area's screen is large enough that the minimum size does not interfere.
    ASSERT_EQ(screen->availableGeometry().size(), QSize(1920, 1080));

    ChannelMessenger messenger;
    MainWindow window(messenger);
    EXPECT_EQ(window.geometry(), screen->availableGeometry());
}

struct SizingCase {
    const char* name;
    std::optional<QRect> visibleArea;
    QRect expectedGeometry; // a null rectangle: keep the position, take the fallback size
};

void PrintTo(const SizingCase& row, std::ostream* out)
{
    *out << row.name;
}

class MainWindowSizing : public ::testing::TestWithParam<SizingCase> { };

TEST_P(MainWindowSizing, SizesFromTheScreenAndNeverBelowTheMinimum)
{
    const SizingCase& row = GetParam();
    ChannelMessenger messenger;
    MainWindow window(messenger, [&] { return row.visibleArea; });

    if (row.expectedGeometry.isNull()) {
        EXPECT_EQ(window.pos(), QMainWindow().pos());
        EXPECT_EQ(window.size(), QSize(1600, 1000));
    } else {
        EXPECT_EQ(window.geometry(), row.expectedGeometry);
    }
    EXPECT_EQ(window.minimumSize(), QSize(1300, 650));

    window.resize(800, 400);
    EXPECT_EQ(window.size(), QSize(1300, 650));
}

INSTANTIATE_TEST_SUITE_P(Cases, MainWindowSizing,
    ::testing::Values(
        SizingCase {"visibleAreaBelowAPanel", QRect(0, 32, 2560, 1408), QRect(0, 32, 2560, 1408)},
        SizingCase {
            "screenLeftOfPrimary", QRect(-1920, 0, 1920, 1050), QRect(-1920, 0, 1920, 1050)},
        SizingCase {"noScreen", std::nullopt, QRect()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainWindow, RegistersBothPluginsOnTheHostSide)
{
    ChannelMessenger messenger;
    MainWindow window(messenger);
    EXPECT_TRUE(messenger.hasHandler("orlinde.casting", ChannelSide::host));
    EXPECT_TRUE(messenger.hasHandler("orlinde.power_activity", ChannelSide::host));
    EXPECT_FALSE(messenger.hasHandler("orlinde.casting", ChannelSide::app));
    EXPECT_EQ(window.centralWidget(), window.contentArea());
}

TEST(MainWindow, ClosingTheLastWindowQuits)
{
    ChannelMessenger messenger;
    MainWindow window(messenger);
    window.show();

    QTimer::singleShot(0, &window, &QWidget::close);
    // Only a guard against hanging when the program would not quit.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(10000);

    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(window.isVisible());
}

} // namespace

namespace {

TEST(MainWindow, OpenOutputWindowsDoNotKeepTheProgramRunning)
{
    ChannelMessenger messenger;
    MainWindow window(messenger);
    window.show();
    const MethodChannel app(CastingPlugin::channelName, messenger, ChannelSide::app);
    const QVariantList displays = runTask(app.invokeMethod("getDisplays")).toList();
    ASSERT_EQ(displays.size(), 3);
    const QString projector = displays.at(2).toMap().value("id").toString();
    ASSERT_EQ(runTask(app.invokeMethod("openCastWindow",
                  QVariantMap {{"displayId", projector}, {"displayName", "Projector"}})),
        QVariant(true));
    const QList<QWidget*> before = QApplication::topLevelWidgets();
    const auto output = std::find_if(before.begin(), before.end(),
        [](QWidget* w) { return w->windowTitle().startsWith(QString::fromUtf8("Orlinde Live")); });
    ASSERT_NE(output, before.end());
    ASSERT_TRUE((*output)->isVisible());

    QTimer::singleShot(0, &window, &QWidget::close);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(10000);

    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE((*output)->isVisible());
}

} // namespace

TEST(MainWindowFrame, TheFrameNotTheClientAreaGetsTheSizes)
{
    struct Case {
        const char* name;
        QMargins decorations;
        QRect client;
        QSize minimumClient;
    };
    const QRect visibleArea(0, 32, 2560, 1408);
    const Case cases[] = {
        {"no decorations", QMargins(), visibleArea, QSize(1300, 650)},
        {"title bar and borders", QMargins(1, 30, 1, 1), QRect(1, 62, 2558, 1377),
            QSize(1298, 619)},
        {"wide borders", QMargins(8, 8, 8, 8), QRect(8, 40, 2544, 1392), QSize(1284, 634)},
        {"larger than the minimum", QMargins(700, 400, 700, 400), QRect(700, 432, 1160, 608),
            QSize(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MainWindow::clientGeometryFor(visibleArea, c.decorations), c.client);
        EXPECT_EQ(
            MainWindow::clientGeometryFor(visibleArea, c.decorations).marginsAdded(c.decorations),
            visibleArea);
        EXPECT_EQ(MainWindow::minimumClientSize(c.decorations), c.minimumClient);
    }
}

TEST(MainWindowFrame, ShownWithoutDecorationsTheFrameIsTheVisibleArea)
{
    ChannelMessenger messenger;
    const QRect visibleArea(0, 32, 1800, 1000);
    MainWindow window(messenger, [&] { return std::optional(visibleArea); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.frameGeometry(), visibleArea);
    window.resize(800, 400);
    EXPECT_EQ(window.frameGeometry().size(), QSize(1300, 650));
}
