#include "casting_channel_fixture.h"
#include "runner/video_views.h"
#include "support/log_capture.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

TEST_F(CastingChannel, ListsEveryScreenInPlatformOrderWithPixelSizesAndThePrimaryFlagged)
{
    const QVariantList displays = call("getDisplays").toList();
    ASSERT_EQ(displays.size(), 3);

    struct Expected {
        const char* id;
        const char* name;
        qint64 widthPx, heightPx;
        double x, y, visibleWidth, visibleHeight;
        bool isPrimary;
    };
    const Expected expected[] = {
        {"1", "Main", 1920, 1080, 0, 0, 1920, 1080, true},
        {"2", "Monitor", 3840, 2160, 1920, 0, 1920, 1080, false},
        {"3", "Projector", 1280, 720, 3840, 0, 1280, 720, false},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        const QVariantMap record = displays.at(i).toMap();
        EXPECT_EQ(record.value("id"), QVariant(QString(expected[i].id)));
        EXPECT_EQ(record.value("name"), QVariant(QString(expected[i].name)));
        EXPECT_EQ(record.value("widthPx").toLongLong(), expected[i].widthPx);
        EXPECT_EQ(record.value("heightPx").toLongLong(), expected[i].heightPx);
        EXPECT_EQ(record.value("widthPx").typeId(), QMetaType::LongLong);
        EXPECT_EQ(record.value("x"), QVariant(expected[i].x));
        EXPECT_EQ(record.value("y"), QVariant(expected[i].y));
        EXPECT_EQ(record.value("visibleWidth"), QVariant(expected[i].visibleWidth));
        EXPECT_EQ(record.value("visibleHeight"), QVariant(expected[i].visibleHeight));
        EXPECT_EQ(record.value("isPrimary"), QVariant(expected[i].isPrimary));
    }
    // Asking again hands out the same ids.
    EXPECT_EQ(call("getDisplays").toList().at(2).toMap().value("id"), QVariant("3"));
}

TEST_F(CastingChannel, NamesAnUnnamedScreenAfterItsIdAndKeepsSameNamedScreensApart)
{
    source->rename(0, "");
    source->rename(1, "screen");
    source->rename(2, "screen");

    QVariantList displays = call("getDisplays").toList();
    EXPECT_EQ(displays.at(0).toMap().value("name"), QVariant("Display 1"));
    EXPECT_EQ(displays.at(1).toMap().value("id"), QVariant("2"));
    EXPECT_EQ(displays.at(2).toMap().value("id"), QVariant("3"));

    // Unplugged and plugged back, a screen gets its id again; the other keeps its own.
    QScreen* second = source->unplug(1);
    EXPECT_EQ(call("getDisplays").toList().at(1).toMap().value("id"), QVariant("3"));
    source->plug(second);
    displays = call("getDisplays").toList();
    EXPECT_EQ(displays.at(1).toMap().value("id"), QVariant("3"));
    EXPECT_EQ(displays.at(2).toMap().value("id"), QVariant("2"));
}

// The operator's console may sit on any monitor: the screen of the focused window is the main
// one, never offered as an output; with no window focused the platform's primary screen is.
TEST_F(CastingChannel, TheFocusedWindowsScreenIsTheMainOne)
{
    struct Row {
        int focusedScreen; // -1: no window has the focus
        int mainScreen;
    };
    for (const Row row : {Row {1, 1}, Row {2, 2}, Row {0, 0}, Row {-1, 0}}) {
        SCOPED_TRACE(row.focusedScreen);
        source->focusWindowOn(
            row.focusedScreen < 0 ? nullptr : source->screens().at(row.focusedScreen));
        const QVariantList displays = call("getDisplays").toList();
        ASSERT_EQ(displays.size(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(displays.at(i).toMap().value("isPrimary"), QVariant(i == row.mainScreen));
    }
}

// The same through the application's own screens and focus.
TEST(DisplayRegistry, MarksTheScreenOfTheApplicationsFocusedWindowAsMain)
{
    DisplayRegistry registry(std::make_unique<GuiScreenSource>());
    QScreen* monitor = QGuiApplication::screens().at(1);
    QWidget console;
    console.setGeometry(QRect(monitor->geometry().topLeft() + QPoint(100, 100), QSize(400, 300)));
    console.show();
    console.activateWindow();
    ASSERT_TRUE(
        processUntil([&] { return QGuiApplication::focusWindow() == console.windowHandle(); }));
    ASSERT_EQ(console.windowHandle()->screen(), monitor);

    EXPECT_EQ(registry.mainScreen(), monitor);
    const QVariantList displays = registry.displayRecords();
    EXPECT_EQ(displays.at(0).toMap().value("isPrimary"), QVariant(false));
    EXPECT_EQ(displays.at(1).toMap().value("isPrimary"), QVariant(true));
}

// A console dragged across two monitors belongs to the one that holds most of it, whatever
// screen Qt still gives its window; an open menu of it counts as the console.
TEST(DisplayRegistry, TheConsoleIsOnTheScreenHoldingMostOfItsWindow)
{
    DisplayRegistry registry(std::make_unique<GuiScreenSource>());
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* main = screens.at(0);
    QScreen* monitor = screens.at(1);
    QWidget console;
    console.setGeometry(QRect(QPoint(100, 100), QSize(1600, 900)));
    console.show();
    console.activateWindow();
    ASSERT_TRUE(
        processUntil([&] { return QGuiApplication::focusWindow() == console.windowHandle(); }));
    EXPECT_EQ(registry.mainScreen(), main);

    // A quarter on the first screen, three quarters on the second.
    console.windowHandle()->setGeometry(QRect(QPoint(1520, 100), QSize(1600, 900)));
    processUntil([&] { return console.windowHandle()->frameGeometry().x() > 1000; });
    EXPECT_EQ(registry.mainScreen(), monitor);
    const QVariantList displays = registry.displayRecords();
    EXPECT_EQ(displays.at(0).toMap().value("isPrimary"), QVariant(false));
    EXPECT_EQ(displays.at(1).toMap().value("isPrimary"), QVariant(true));

    EXPECT_EQ(ScreenSource::holdingMostOf(QRect(1800, 0, 400, 100), screens), monitor);
    EXPECT_EQ(ScreenSource::holdingMostOf(QRect(1700, 0, 400, 100), screens), main);
    EXPECT_EQ(ScreenSource::holdingMostOf(QRect(-500, -500, 100, 100), screens), nullptr);
}

// An output never stays on, nor opens over, the screen that holds the console: not when the
// console is moved there, and not when the screens change under a list the menu read earlier.
TEST_F(CastingChannel, AnOutputLeavesAndNeverOpensOverTheConsolesScreen)
{
    QScreen* projector = source->screens().at(2);
    source->focusWindowOn(source->screens().at(0));
    call("getDisplays");
    OutputWindow* window = open("3");
    ASSERT_TRUE(window->isVisible());

    source->focusWindowOn(projector);
    const QVariantList displays = call("getDisplays").toList();
    EXPECT_EQ(displays.at(2).toMap().value("isPrimary"), QVariant(true));
    EXPECT_FALSE(window->isVisible());
    expectError("openCastWindow", QVariantMap {{"displayId", "3"}, {"displayName", "Stage"}},
        "DISPLAY_HOLDS_CONSOLE", "Display 3 holds the console");
    EXPECT_FALSE(window->isVisible());

    source->focusWindowOn(source->screens().at(0));
    EXPECT_EQ(open("3"), window);
    EXPECT_TRUE(window->isVisible());

    // A monitor plugged in while the console sits on the projector: the screens are read again
    // at once, without waiting for the menu.
    QScreen* monitor = source->unplug(1);
    EXPECT_TRUE(window->isVisible());
    source->focusWindowOn(projector);
    source->plug(monitor);
    EXPECT_FALSE(window->isVisible());
}

struct BadArgsCase {
    const char* name;
    const char* method;
    QVariant arguments;
    const char* message;
};

void PrintTo(const BadArgsCase& row, std::ostream* out)
{
    *out << row.name;
}

class CastingBadArgs : public CastingChannel, public ::testing::WithParamInterface<BadArgsCase> { };

TEST_P(CastingBadArgs, AnswersBadArgsAndChangesNothing)
{
    const BadArgsCase& row = GetParam();
    // A window exists, so that a half-read call would have something to change.
    OutputWindow* window = open("3");
    const QImage before = window->frame();

    expectError(row.method, row.arguments, "BAD_ARGS", row.message);

    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->frame(), before);
    EXPECT_EQ(plugin->videoOf("3").cover, nullptr);
    EXPECT_EQ(plugin->videoOf("3").video, nullptr);
    EXPECT_EQ(plugin->windowFor("2"), nullptr);
}

const QByteArray eightBytes(8, '\x7f');

INSTANTIATE_TEST_SUITE_P(Cases, CastingBadArgs,
    ::testing::Values(BadArgsCase {"openWithoutArguments", "openCastWindow", QVariant(),
                          "openCastWindow requires displayId + displayName"},
        BadArgsCase {"openWithoutName", "openCastWindow", QVariantMap {{"displayId", "2"}},
            "openCastWindow requires displayId + displayName"},
        BadArgsCase {"openWithNumericId", "openCastWindow",
            QVariantMap {{"displayId", 2}, {"displayName", "Stage"}},
            "openCastWindow requires displayId + displayName"},
        BadArgsCase {"openWithAList", "openCastWindow", QVariantList {"2", "Stage"},
            "openCastWindow requires displayId + displayName"},
        BadArgsCase {"closeWithoutId", "closeCastWindow", QVariantMap {},
            "closeCastWindow requires displayId"},
        BadArgsCase {"pushWithoutRgba", "pushCastFrame",
            QVariantMap {{"displayId", "3"}, {"width", 1}, {"height", 2}},
            "pushCastFrame requires displayId + rgba + width + height"},
        BadArgsCase {"pushWithTextRgba", "pushCastFrame",
            QVariantMap {{"displayId", "3"}, {"rgba", "pixels"}, {"width", 1}, {"height", 2}},
            "pushCastFrame requires displayId + rgba + width + height"},
        BadArgsCase {"pushWithTextWidth", "pushCastFrame", frameArgs("3", eightBytes, "1", 2),
            "pushCastFrame requires displayId + rgba + width + height"},
        BadArgsCase {"pushWithBooleanHeight", "pushCastFrame", frameArgs("3", eightBytes, 1, true),
            "pushCastFrame requires displayId + rgba + width + height"},
        BadArgsCase {"pushWithNaNWidth", "pushCastFrame",
            frameArgs("3", eightBytes, std::nan(""), 2),
            "pushCastFrame requires displayId + rgba + width + height"},
        BadArgsCase {"pushWithHugeHeight", "pushCastFrame", frameArgs("3", eightBytes, 1, 1e30),
            "pushCastFrame requires displayId + rgba + width + height"},
        BadArgsCase {"goLiveWithoutPath", "videoGoLive", QVariantMap {{"displayId", "3"}},
            "videoGoLive requires displayId + path"},
        BadArgsCase {
            "stopWithoutArguments", "videoStop", QVariant(), "videoStop requires displayId"},
        BadArgsCase {"blackoutWithoutVariant", "videoBlackout", QVariantMap {{"displayId", "3"}},
            "videoBlackout requires displayId + variant"},
        BadArgsCase {"playWithoutArguments", "videoPlay", QVariant(), "requires displayId"},
        BadArgsCase {"pauseWithNumericId", "videoPause", QVariantMap {{"displayId", 3}},
            "requires displayId"},
        BadArgsCase {"seekWithoutPosition", "videoSeek", QVariantMap {{"displayId", "3"}},
            "videoSeek requires displayId + positionMs"},
        BadArgsCase {"seekWithTextPosition", "videoSeek",
            QVariantMap {{"displayId", "3"}, {"positionMs", "1500"}},
            "videoSeek requires displayId + positionMs"},
        BadArgsCase {"loopWithNumber", "videoSetLoop",
            QVariantMap {{"displayId", "3"}, {"loop", 1}},
            "videoSetLoop requires displayId + loop"},
        BadArgsCase {"mutedWithoutFlag", "videoSetMuted", QVariantMap {{"displayId", "3"}},
            "videoSetMuted requires displayId + muted"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CastingChannel, AnswersNotImplementedForUnknownNamesAndOtherLetterCase)
{
    for (const char* method :
        {"getdisplays", "OpenCastWindow", "pushcastframe", "onVideoEnded", "videoGolive", ""}) {
        SCOPED_TRACE(method);
        EXPECT_THROW(call(method, QVariantMap {{"displayId", "3"}}), MissingPluginException);
    }
}

TEST_F(CastingChannel, OpensAFramelessTopWindowCoveringTheScreenWithoutTakingFocus)
{
    QScreen* projector = source->screens().at(2);
    OutputWindow* window = open("3", "Projector");
    ASSERT_NE(window, nullptr);

    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Orlinde Live · Projector"));
    EXPECT_EQ(window->geometry(), projector->geometry());
    EXPECT_EQ(window->windowHandle()->screen(), projector);
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(window->focusPolicy(), Qt::NoFocus);

    // Nothing pushed yet: black all over.
    const QImage pixels = window->grab().toImage();
    EXPECT_EQ(pixels.pixelColor(640, 360), QColor(Qt::black));
}

TEST_F(CastingChannel, OpensAndReopensWithoutAskingForActivationOrAWarning)
{
    const LogCapture log;
    OutputWindow* projector = open("3");
    call("closeCastWindow", QVariantMap {{"displayId", "3"}});
    open("3");
    open("3");
    OutputWindow* monitor = open("2");
    QCoreApplication::processEvents();

    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join('\n').toStdString();
    for (OutputWindow* window : {projector, monitor}) {
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->isFullScreen());
    }
}

TEST_F(CastingChannel, ReusesTheWindowWithItsFirstTitleAndLastFrame)
{
    OutputWindow* first = open("3", "Projector");
    call("pushCastFrame", frameArgs("3", solidFrame(16, 9, qRgba(0, 200, 0, 255)), 16, 9));
    EXPECT_EQ(open("3", "Projector"), first);

    EXPECT_EQ(call("closeCastWindow", QVariantMap {{"displayId", "3"}}), QVariant());
    EXPECT_FALSE(first->isVisible());
    // A frame pushed while hidden still lands on the window.
    call("pushCastFrame", frameArgs("3", solidFrame(16, 9, qRgba(0, 0, 200, 255)), 16, 9));

    EXPECT_EQ(open("3", "Another name"), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), QString::fromUtf8("Orlinde Live · Projector"));
    EXPECT_EQ(first->grab().toImage().pixelColor(640, 360), QColor(0, 0, 200));
}

TEST_F(CastingChannel, ClosingWhatWasNeverOpenedAnswersNull)
{
    EXPECT_EQ(call("closeCastWindow", QVariantMap {{"displayId", "9"}}), QVariant());
    EXPECT_EQ(call("closeAll"), QVariant());
}

TEST_F(CastingChannel, CloseAllHidesEveryWindow)
{
    OutputWindow* monitor = open("2");
    OutputWindow* projector = open("3");
    EXPECT_EQ(call("closeAll"), QVariant());
    EXPECT_FALSE(monitor->isVisible());
    EXPECT_FALSE(projector->isVisible());
}

TEST_F(CastingChannel, OpeningAnUnknownDisplayIsDisplayGone)
{
    expectError("openCastWindow", QVariantMap {{"displayId", "42"}, {"displayName", "Stage"}},
        "DISPLAY_GONE", "Display 42 no longer connected");
    EXPECT_EQ(plugin->windowFor("42"), nullptr);
}

TEST_F(CastingChannel, AnUnpluggedScreenHidesItsWindowAndComesBackUnderItsId)
{
    call("getDisplays");
    OutputWindow* window = open("3");
    QScreen* projector = source->unplug(2);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(call("getDisplays").toList().size(), 2);
    expectError("openCastWindow", QVariantMap {{"displayId", "3"}, {"displayName", "Stage"}},
        "DISPLAY_GONE", "Display 3 no longer connected");

    source->plug(projector);
    EXPECT_EQ(call("getDisplays").toList().at(2).toMap().value("id"), QVariant("3"));
    EXPECT_EQ(open("3"), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(CastingChannel, PaintsThePushedFrameAspectFitOnBlack)
{
    OutputWindow* window = open("3"); // 1280 × 720
    // 4 × 2: left half opaque red, right half half-transparent blue (premultiplied).
    QByteArray rgba;
    for (int row = 0; row < 2; ++row) {
        rgba.append("\xff\x00\x00\xff\xff\x00\x00\xff", 8);
        rgba.append("\x00\x00\x80\x80\x00\x00\x80\x80", 8);
    }
    EXPECT_EQ(call("pushCastFrame", frameArgs("3", rgba, 4, 2)), QVariant());

    // 2:1 on 16:9 fills the width, 640 rows high, with 40 black rows above and below.
    const QImage pixels = window->grab().toImage();
    EXPECT_EQ(pixels.pixelColor(640, 20), QColor(Qt::black));
    EXPECT_EQ(pixels.pixelColor(640, 700), QColor(Qt::black));
    EXPECT_EQ(pixels.pixelColor(160, 360), QColor(255, 0, 0));
    // Premultiplied half blue over black stays 128, not 64.
    const QColor blue = pixels.pixelColor(1120, 360);
    EXPECT_NEAR(blue.blue(), 128, 1);
    EXPECT_EQ(blue.red(), 0);
}

// A frame scaled down onto a 720p screen and one of half its size doubled onto it: fitted
// straight into the window's pixels (the whole window painted) or fitted aside first (a part of
// it painted), the window holds the very same pixels.
TEST_F(CastingChannel, FittedInPlaceOrAsideTheWindowHoldsTheSamePixels)
{
    OutputWindow* window = open("3"); // 1280 × 720
    for (const QSize frame : {QSize(1920, 1080), QSize(640, 360)}) {
        SCOPED_TRACE(frame.width());
        QByteArray rgba(qsizetype(frame.width()) * frame.height() * 4, Qt::Uninitialized);
        for (qsizetype i = 0; i < rgba.size() / 4; ++i) {
            const int alpha = i % 3 == 0 ? 0x80 : 0xff;
            rgba[4 * i] = char(int(i % 251) * alpha / 255);
            rgba[4 * i + 1] = char(int(i / frame.width() % 241) * alpha / 255);
            rgba[4 * i + 2] = char(int(i % 239) * alpha / 255);
            rgba[4 * i + 3] = char(alpha);
        }
        call("pushCastFrame", frameArgs("3", rgba, frame.width(), frame.height()));
        window->repaint();
        QPaintDevice* device = window->backingStore()->paintDevice();
        ASSERT_EQ(device->devType(), int(QInternal::Image));
        const auto& pixels = *static_cast<QImage*>(device);
        // The format the window fits its pictures in: the in-place path is the one taken.
        ASSERT_EQ(pixels.format(), QImage::Format_RGB32);
        const QImage inPlace = pixels.copy();
        const int half = window->height() / 2;
        window->repaint(QRect(0, 0, window->width(), half));
        window->repaint(QRect(0, half, window->width(), window->height() - half));
        EXPECT_TRUE(pixels == inPlace);
    }
}

// Frames that say which rows changed since the one before: the window fits only those rows
// again while it holds the earlier picture, and its pixels are always those of fitting the
// whole frame afresh, also when a frame in between never arrived.
TEST_F(CastingChannel, FramesWithChangedRowsPaintTheSamePixelsAsWholeFrames)
{
    OutputWindow* window = open("3"); // 1280 × 720
    struct Step {
        const char* name;
        quint64 number;
        int top; // the rows [top, top + rows) are new
        int rows;
        bool claimed; // the frame says which rows changed
    };
    for (const QSize frame : {QSize(1280, 720), QSize(640, 360)}) {
        SCOPED_TRACE(frame.width());
        const std::vector<Step> steps = {
            {"first", 1, 0, frame.height(), false},
            {"a band", 2, frame.height() / 4, frame.height() / 3, true},
            {"the top row", 3, 0, 1, true},
            {"the bottom row", 4, frame.height() - 1, 1, true},
            {"nothing", 5, 0, 0, true},
            {"after a missed frame", 7, frame.height() / 2, 9, true},
            {"another band", 8, 5, 40, true},
        };
        QByteArray rgba = solidFrame(frame.width(), frame.height(), qRgba(0, 0, 0, 0));
        int seed = 1;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            // New bytes in the named rows; after a missed frame the whole picture is new, but
            // only the rows against the missed one are named.
            const int top = step.number == 7 ? 0 : step.top;
            const int rows = step.number == 7 ? frame.height() : step.rows;
            for (qsizetype i = qsizetype(top) * frame.width();
                 i < qsizetype(top + rows) * frame.width(); ++i) {
                const int alpha = (i + seed) % 3 == 0 ? 0x80 : 0xff;
                rgba[4 * i] = char(int((i * 7 + seed) % 251) * alpha / 255);
                rgba[4 * i + 1] = char(int((i / 3 + seed) % 241) * alpha / 255);
                rgba[4 * i + 2] = char(int((i + seed * 5) % 239) * alpha / 255);
                rgba[4 * i + 3] = char(alpha);
            }
            ++seed;
            QVariantMap args = frameArgs(
                "3", QByteArray(rgba.constData(), rgba.size()), frame.width(), frame.height());
            if (step.claimed) {
                args.insert("frameNumber", step.number);
                args.insert("previousFrameNumber", step.number - 1);
                args.insert("changedTop", step.top);
                args.insert("changedRows", step.rows);
            }
            call("pushCastFrame", args);
            window->repaint();
            QPaintDevice* device = window->backingStore()->paintDevice();
            ASSERT_EQ(device->devType(), int(QInternal::Image));
            const auto& pixels = *static_cast<QImage*>(device);
            const QImage painted = pixels.copy();
            // The same bytes as a frame that names no rows: fitted whole.
            call("pushCastFrame",
                frameArgs(
                    "3", QByteArray(rgba.constData(), rgba.size()), frame.width(), frame.height()));
            window->repaint();
            EXPECT_TRUE(pixels == painted);
            // Left as the frame before the next one.
            QVariantMap again = frameArgs(
                "3", QByteArray(rgba.constData(), rgba.size()), frame.width(), frame.height());
            again.insert("frameNumber", step.number);
            again.insert("previousFrameNumber", 1000 + step.number);
            again.insert("changedTop", 0);
            again.insert("changedRows", frame.height());
            call("pushCastFrame", again);
            window->repaint();
        }
    }
}

// Frames in the capture's order ("bgra", the raster engine's ARGB32 words) show the very pixels
// their RGBA form shows: at the window's size, doubled, at two thirds and fitted, whole and
// naming the rows that changed since the frame before.
TEST_F(CastingChannel, BgraFramesShowTheSamePixelsAsRgbaOnes)
{
    struct Case {
        const char* display;
        QSize frame;
    };
    const Case cases[] = {{"3", QSize(1280, 720)}, {"3", QSize(640, 360)}, {"3", QSize(1920, 1080)},
        {"3", QSize(1000, 600)}, {"2", QSize(1920, 1080)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.display) + " " + std::to_string(c.frame.width()));
        OutputWindow* window = open(c.display);
        const auto pattern = [&c](int seed) {
            QByteArray rgba(qsizetype(c.frame.width()) * c.frame.height() * 4, Qt::Uninitialized);
            for (qsizetype i = 0; i < rgba.size() / 4; ++i) {
                const int alpha = (i + seed) % 3 == 0 ? 0x80 : 0xff;
                rgba[4 * i] = char(int((i + seed) % 251) * alpha / 255);
                rgba[4 * i + 1] = char(int(i / c.frame.width() % 241) * alpha / 255);
                rgba[4 * i + 2] = char(int((i * 3 + seed) % 239) * alpha / 255);
                rgba[4 * i + 3] = char(alpha);
            }
            return rgba;
        };
        const auto pushed
            = [&](const QByteArray& rgba, bool bgra, quint64 number, int top, int rows) {
                  QVariantMap args
                      = frameArgs(c.display, QByteArray(), c.frame.width(), c.frame.height());
                  args.remove("rgba");
                  QByteArray bytes(rgba.constData(), rgba.size());
                  if (bgra) {
                      for (qsizetype i = 0; i < bytes.size(); i += 4)
                          std::swap(bytes[i], bytes[i + 2]);
                  }
                  args.insert(bgra ? "bgra" : "rgba", bytes);
                  if (number > 1) {
                      args.insert("frameNumber", number);
                      args.insert("previousFrameNumber", number - 1);
                      args.insert("changedTop", top);
                      args.insert("changedRows", rows);
                  }
                  EXPECT_EQ(call("pushCastFrame", args), QVariant());
                  window->repaint();
                  return window->grab().toImage();
              };
        QByteArray first = pattern(1);
        QByteArray second = first;
        const int top = c.frame.height() / 3;
        const int rows = c.frame.height() / 4;
        const QByteArray band = pattern(7);
        std::memcpy(second.data() + qsizetype(top) * c.frame.width() * 4,
            band.constData() + qsizetype(top) * c.frame.width() * 4,
            size_t(rows) * c.frame.width() * 4);
        // The application's typed frames, in the capture's order.
        const auto pushedTyped = [&](const QByteArray& rgba, quint64 number, int top, int rows) {
            QByteArray bytes(rgba.constData(), rgba.size());
            for (qsizetype i = 0; i < bytes.size(); i += 4)
                std::swap(bytes[i], bytes[i + 2]);
            std::optional<CastFrame::Change> change;
            if (number > 1)
                change = CastFrame::Change {number, number - 1, top, rows};
            EXPECT_EQ(call("pushCastFrame",
                          QVariant::fromValue(*CastFrame::make(c.display, bytes, c.frame.width(),
                              c.frame.height(), CastFrameOrder::bgra, change))),
                QVariant());
            window->repaint();
            return window->grab().toImage();
        };
        const QImage rgbaFirst = pushed(first, false, 1, 0, 0);
        const QImage rgbaSecond = pushed(second, false, 2, top, rows);
        EXPECT_TRUE(pushed(first, true, 1, 0, 0) == rgbaFirst);
        EXPECT_TRUE(pushed(second, true, 2, top, rows) == rgbaSecond);
        EXPECT_TRUE(pushedTyped(first, 1, 0, 0) == rgbaFirst);
        EXPECT_TRUE(pushedTyped(second, 2, top, rows) == rgbaSecond);
    }
}

TEST_F(CastingChannel, PaintsAtTheScreensPixelRatio)
{
    OutputWindow* window = open("2"); // 1920 × 1080 at ratio 2
    call("pushCastFrame", frameArgs("2", solidFrame(32, 18, qRgba(10, 20, 30, 255)), 32, 18));
    const QPixmap pixels = window->grab();
    EXPECT_EQ(pixels.size(), QSize(3840, 2160));
    EXPECT_EQ(pixels.toImage().pixelColor(1920, 1080), QColor(10, 20, 30));
}

TEST_F(CastingChannel, ChecksTheFrameLengthAndKeepsTheLastFrameOnError)
{
    OutputWindow* window = open("3");
    EXPECT_EQ(call("pushCastFrame", frameArgs("3", QByteArray(32, '\x10'), 4, 2)), QVariant());
    const QImage accepted = window->frame();
    EXPECT_EQ(accepted.size(), QSize(4, 2));

    expectError("pushCastFrame", frameArgs("3", QByteArray(31, '\x20'), 4, 2), "BAD_FRAME",
        "rgba length 31 < expected 32");
    QVariantMap bgra = frameArgs("3", QByteArray(), 4, 2);
    bgra.remove("rgba");
    bgra.insert("bgra", QByteArray(31, '\x20'));
    expectError("pushCastFrame", bgra, "BAD_FRAME", "bgra length 31 < expected 32");
    EXPECT_EQ(window->frame(), accepted);

    // Sizes are read as integers, fractions truncated; extra bytes are never shown.
    EXPECT_EQ(call("pushCastFrame", frameArgs("3", QByteArray(40, '\x30'), 4.9, 2.2)), QVariant());
    EXPECT_EQ(window->frame().size(), QSize(4, 2));

    // Lengths are computed in 64 bits and beyond: no wrap-around lets a short buffer through.
    expectError("pushCastFrame", frameArgs("3", QByteArray(8, 0), qint64(1) << 40, 1 << 22),
        "BAD_FRAME", "rgba length 8 < expected 18446744073709551616");
    expectError("pushCastFrame", frameArgs("3", QByteArray(8, 0), 65536, 16384), "BAD_FRAME",
        "rgba length 8 < expected 4294967296");

    // An image that cannot be made is dropped: null, the last frame stays.
    const QImage kept = window->frame();
    for (const QVariantMap& args :
        {frameArgs("3", QByteArray(8, 0), 0, 2), frameArgs("3", QByteArray(8, 0), -4, 2)}) {
        EXPECT_EQ(call("pushCastFrame", args), QVariant());
        EXPECT_EQ(window->frame(), kept);
    }
}

TEST_F(CastingChannel, FramesForAWindowlessDisplayAreDroppedWithoutASizeCheck)
{
    EXPECT_EQ(call("pushCastFrame", frameArgs("2", QByteArray(3, 0), 4, 2)), QVariant());
    EXPECT_EQ(plugin->windowFor("2"), nullptr);
}

// The application's frames come typed: shown on the bytes as captured, never copied, dropped
// for a display without a window, and a null one refused like a map without its fields.
TEST_F(CastingChannel, ShowsATypedFrameOnItsOwnBytes)
{
    OutputWindow* window = open("3");
    const QByteArray captured = solidFrame(16, 9, qRgba(0, 200, 0, 255));
    EXPECT_EQ(
        call("pushCastFrame",
            QVariant::fromValue(*CastFrame::make("3", captured, 16, 9, CastFrameOrder::bgra))),
        QVariant());
    EXPECT_EQ(window->frame().constBits(), reinterpret_cast<const uchar*>(captured.constData()));
    EXPECT_EQ(window->grab().toImage().pixelColor(640, 360), QColor(0, 200, 0));

    EXPECT_EQ(
        call("pushCastFrame",
            QVariant::fromValue(*CastFrame::make("2", captured, 16, 9, CastFrameOrder::bgra))),
        QVariant());
    EXPECT_EQ(plugin->windowFor("2"), nullptr);
    expectError("pushCastFrame", QVariant::fromValue(CastFrame()), "BAD_ARGS",
        "pushCastFrame requires displayId + rgba + width + height");
}

TEST_F(CastingChannel, KeepsItsOwnCopyOfTheFrameBytes)
{
    OutputWindow* window = open("3");
    std::vector<char> buffer(4 * 2 * 4, char(0x40));
    const QByteArray borrowed = QByteArray::fromRawData(buffer.data(), qsizetype(buffer.size()));
    call("pushCastFrame", frameArgs("3", borrowed, 4, 2));

    std::fill(buffer.begin(), buffer.end(), char(0xff));
    const QImage& frame = window->frame();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(frame.constBits()), 32),
        QByteArray(32, char(0x40)));
}

struct VideoCase {
    const char* name;
    const char* method;
    QVariantMap arguments;
};

void PrintTo(const VideoCase& row, std::ostream* out)
{
    *out << row.name;
}

class CastingVideoWithoutPlayer : public CastingChannel,
                                  public ::testing::WithParamInterface<VideoCase> { };

TEST_P(CastingVideoWithoutPlayer, AnswersTrueWithOrWithoutAWindow)
{
    const VideoCase& row = GetParam();
    EXPECT_EQ(call(row.method, row.arguments), QVariant(true));
    EXPECT_EQ(plugin->windowFor("3"), nullptr);
    open("3");
    EXPECT_EQ(call(row.method, row.arguments), QVariant(true));
}

INSTANTIATE_TEST_SUITE_P(Cases, CastingVideoWithoutPlayer,
    ::testing::Values(VideoCase {"play", "videoPlay", {{"displayId", "3"}}},
        VideoCase {"pause", "videoPause", {{"displayId", "3"}}},
        VideoCase {"seekWithoutExact", "videoSeek", {{"displayId", "3"}, {"positionMs", 1500}}},
        VideoCase {"seekNotExact", "videoSeek",
            {{"displayId", "3"}, {"positionMs", 90000}, {"exact", false}}},
        VideoCase {"loop", "videoSetLoop", {{"displayId", "3"}, {"loop", false}}},
        VideoCase {"muted", "videoSetMuted", {{"displayId", "3"}, {"muted", true}}},
        VideoCase {"stop", "videoStop", {{"displayId", "3"}}},
        VideoCase {"blackoutLive", "videoBlackout", {{"displayId", "3"}, {"variant", "live"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CastingChannel, BlackoutCoversTheFrameUntilLiftedOrStopped)
{
    OutputWindow* window = open("3");
    call("pushCastFrame", frameArgs("3", solidFrame(16, 9, qRgba(0, 200, 0, 255)), 16, 9));
    const auto centre = [&] { return window->grab().toImage().pixelColor(640, 360); };

    EXPECT_EQ(call("videoBlackout", QVariantMap {{"displayId", "3"}, {"variant", "white"}}),
        QVariant(true));
    EXPECT_EQ(centre(), QColor(Qt::white));
    call("videoBlackout", QVariantMap {{"displayId", "3"}, {"variant", "live"}});
    EXPECT_EQ(centre(), QColor(0, 200, 0));
    call("videoBlackout", QVariantMap {{"displayId", "3"}, {"variant", "black"}});
    EXPECT_EQ(centre(), QColor(Qt::black));

    // Stopping the video takes the cover away; closing and reopening does too.
    call("videoStop", QVariantMap {{"displayId", "3"}});
    EXPECT_EQ(plugin->videoOf("3").cover, nullptr);
    EXPECT_EQ(centre(), QColor(0, 200, 0));
    // A new cover has no colour: a variant other than black or white leaves it hidden.
    call("videoBlackout", QVariantMap {{"displayId", "3"}, {"variant", "Black"}});
    ASSERT_NE(plugin->videoOf("3").cover, nullptr);
    EXPECT_FALSE(plugin->videoOf("3").cover->isVisible());
    EXPECT_EQ(centre(), QColor(0, 200, 0));
    call("videoBlackout", QVariantMap {{"displayId", "3"}, {"variant", "black"}});
    call("closeCastWindow", QVariantMap {{"displayId", "3"}});
    open("3");
    EXPECT_EQ(centre(), QColor(0, 200, 0));
}

TEST_F(CastingChannel, QuittingHidesEveryOutputWindow)
{
    OutputWindow* monitor = open("2");
    OutputWindow* projector = open("3");
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(monitor->isVisible());
    EXPECT_FALSE(projector->isVisible());
}

} // namespace
