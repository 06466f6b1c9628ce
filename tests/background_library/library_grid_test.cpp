/*
 * Puts a `LibraryGridView` in a window and checks what it paints, how much it caches and when its
 * tooltips appear, plus the busy banner of `ImageDropZone`. A grid test builds tiles with
 * `imageTile`, puts them up with `show` and then reads pixels or counters; `show` must come first
 * because it sets the `grid` that the other helpers use. Two kinds of time are in play:
 * `waitUntil` waits for loading to really finish, while fades and tooltip delays move only with
 * the fake clock, through `pass` or `clock.advance`.
 */
#include "core/services/network_image_loader.h"
#include "core/style/app_colors.h"
#include "core/ui/app_spinner.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/region_tooltip.h"
#include "features/media/widgets/image_drop_zone.h"
#include "features/media/widgets/library_grid.h"
#include "platform/state/provider_container.h"
#include "support/clock_animation_driver.h"
#include "support/fake_clock.h"
#include "support/fake_clock_provider.h"
#include "support/scripted_http_server.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A grid in a window of its own, on a container whose clock (and every Qt animation) moves
// only when the test says so.
class LibraryGridTest : public ::testing::Test {
protected:
    // Without a folder the pictures could not be saved, and `picture` does not report that.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // Saves a picture of one flat colour, so a single pixel is enough to recognise it, and returns
    // its path for use as a thumbnail address.
    QString picture(const QString& name, QRgb color, QSize size = {160, 90})
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        const QString path = folder.filePath(name + QStringLiteral(".png"));
        image.save(path, "PNG");
        return path;
    }

    // An empty `thumbnail` makes a tile that has no picture to load. The 1536 bytes and the 1920 ×
    // 1080 size reappear in the tooltip's text.
    static LibraryTile imageTile(const QString& id, const QString& thumbnail)
    {
        LibraryTile tile;
        tile.image.id = id;
        tile.image.collectionId = QStringLiteral("c");
        tile.image.displayName = QStringLiteral("Image ") + id;
        tile.image.thumbnailUrl = thumbnail;
        tile.image.width = 1920;
        tile.image.height = 1080;
        tile.image.fileSizeBytes = 1536;
        tile.canDelete = tile.canRename = true;
        return tile;
    }

    LibraryGridView& show(const QList<LibraryTile>& tiles, QSize size = {640, 400})
    {
        // A second call destroys the previous window together with its grid, but the container and
        // its image loader live on, so thumbnails already loaded stay at hand.
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        grid = new LibraryGridView(global.container, 200, {}, window.get());
        layout->addWidget(grid);
        grid->gridModel()->setTiles(tiles);
        window->show();
        // Lets the pending show and layout events run, so the tile rectangles are settled before a
        // test reads them.
        QApplication::processEvents();
        return *grid;
    }

    NetworkImageLoader& images() { return global.container.read(networkImageLoaderProvider); }

    bool thumbnailsReady(const QList<LibraryTile>& tiles)
    {
        // Asks for the picture of every tile, including those outside the visible part, so the
        // wait below does not depend on which ones were painted.
        for (const LibraryTile& tile : tiles)
            grid->pictureFor(tile);
        return waitUntil([&] {
            for (const LibraryTile& tile : tiles)
                if (images().status(ImageThumbnailTile::thumbnailKey(tile.image))
                    != NetworkImageLoader::Status::ready)
                    return false;
            return true;
        });
    }

    // Renders the viewport into an image and reads the middle of the tile, which shows the slate,
    // the thumbnail's colour or a blend of the two.
    QRgb centreOf(int row)
    {
        const QImage shot = grid->viewport()->grab().toImage();
        return shot.pixel(grid->tileRect(row).center());
    }

    // Moves the clock a frame at a time, letting Qt start and step its animations between.
    void pass(qint64 ms)
    {
        // An animation that was only just requested gets to start before the clock moves.
        QApplication::processEvents();
        while (ms > 0) {
            // The last step is cut to what remains: with a frame of 16 ms, `pass(40)` would
            // advance 16, 16 and 8.
            const qint64 step = std::min<qint64>(ms, ClockAnimationDriver::kFrameMs);
            clock.advance(step);
            ms -= step;
            QApplication::processEvents();
        }
    }

    // Delivers the event straight to the widget, so the result does not depend on where the real
    // pointer is.
    void moveTo(QWidget* target, const QPoint& at)
    {
        QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
            Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }

    // Declared first and so destroyed last: `clock` and `animations` refer to its clock, and the
    // grid in `window` works on its container.
    GlobalFakeClock global;
    FakeClock& clock = global.clock;
    ClockAnimationDriver animations {global.clock};
    QTemporaryDir folder;
    std::unique_ptr<QWidget> window;
    // Owned by `window` through its layout parent; null until `show` has run.
    LibraryGridView* grid = nullptr;
};

TEST_F(LibraryGridTest, ThumbnailFadesInOnTheClockWhenItArrives)
{
    const QList<LibraryTile> tiles {imageTile("a", picture("red", 0xFFFF0000))};
    show(tiles);
    ASSERT_TRUE(thumbnailsReady(tiles));
    // Just arrived: the tile is still its plain slate.
    EXPECT_TRUE(grid->isFading());
    // Exactly 0, however long the loading really took, because the fake clock has not moved since.
    EXPECT_EQ(grid->fadeOpacity(tiles[0]), 0.0);
    EXPECT_EQ(centreOf(0), AppColors::slate800);

    pass(LibraryGridView::kFadeMs / 2);
    // Ease-in: at half time (less a frame for Qt to start it) on its way, well under half.
    const double half = grid->fadeOpacity(tiles[0]);
    EXPECT_GT(half, 0.05);
    EXPECT_LT(half, 0.4);
    // A blend: redder than the slate, but still well short of the thumbnail's full 255.
    const QRgb between = centreOf(0);
    EXPECT_GT(qRed(between), qRed(AppColors::slate800));
    EXPECT_LT(qRed(between), 200);

    // The second half plus two frames, which makes up for the frame lost when the animation
    // started.
    pass(LibraryGridView::kFadeMs / 2 + 2 * ClockAnimationDriver::kFrameMs);
    EXPECT_FALSE(grid->isFading());
    EXPECT_EQ(grid->fadeOpacity(tiles[0]), 1.0);
    EXPECT_EQ(centreOf(0), qRgb(255, 0, 0));

    // A thumbnail already at hand when its tile is shown does not fade again.
    show(tiles);
    // This is a new grid, yet the loader in the container already had the picture, so it is
    // painted at full strength at once.
    EXPECT_FALSE(grid->isFading());
    EXPECT_EQ(centreOf(0), qRgb(255, 0, 0));
}

TEST_F(LibraryGridTest, TileWaitsPlainForItsThumbnailAndShowsTheIconWhenItCannotBeHad)
{
    // The stalled answer keeps the request open until `respond`, which holds the first tile in its
    // loading state for as long as the checks need.
    ScriptedHttpServer server;
    server.answerAlways(ScriptedHttpServer::stall());
    // The second tile has no address at all and shows its icon from the start, which proves that
    // the pixel count below can see an icon.
    const QList<LibraryTile> tiles {
        imageTile("gone", server.baseUrl() + QStringLiteral("/thumb.png")), imageTile("none", {})};
    show(tiles);
    const QString key = ImageThumbnailTile::thumbnailKey(tiles[0].image);
    ASSERT_TRUE(server.waitForRequests(1));
    // Loading: nothing but the slate where the icon would be.
    ASSERT_EQ(images().status(key), NetworkImageLoader::Status::loading);
    // Counts the pixels that differ from the slate in a square of 24 × 24 around the middle, 576
    // in all. A plain tile gives 0; more than 20 means that something is drawn there.
    const auto iconPixels = [&](int row) {
        const QImage shot = grid->viewport()->grab().toImage();
        const QPoint centre = grid->tileRect(row).center();
        int count = 0;
        for (int y = -12; y < 12; ++y)
            for (int x = -12; x < 12; ++x)
                count += shot.pixel(centre + QPoint(x, y)) != AppColors::slate800;
        return count;
    };
    EXPECT_EQ(iconPixels(0), 0);
    EXPECT_GT(iconPixels(1), 20);
    server.respond(0, 404, "gone", "text/plain");
    ASSERT_TRUE(
        waitUntil([&] { return images().status(key) == NetworkImageLoader::Status::failed; }));
    // A failed load goes straight to the icon, without a fade.
    EXPECT_FALSE(grid->isFading());
    EXPECT_GT(iconPixels(0), 20);
}

TEST_F(LibraryGridTest, DrawnTilesStayBoundedByTheWindowAndScrollingBackDrawsNothingAnew)
{
    // Four files serve all 600 tiles in turn, so loading stays cheap while each tile, having an id
    // of its own, is still drawn separately.
    const QStringList thumbnails {picture("a", 0xFF0EA5E9), picture("b", 0xFFF59E0B),
        picture("c", 0xFF65A30D), picture("d", 0xFF7C3AED)};
    QList<LibraryTile> tiles;
    for (int i = 0; i < 600; ++i)
        tiles.append(imageTile(QString::number(i), thumbnails[i % thumbnails.size()]));
    show(tiles, {640, 400});
    ASSERT_TRUE(thumbnailsReady(tiles));
    // Lets the fades run out, so none is under way while the drawing is counted.
    pass(LibraryGridView::kFadeMs + ClockAnimationDriver::kFrameMs);

    const QSize tile = grid->tileSize();
    // Four bytes per pixel, so a tile of 200 × 112 would take 89,600. The cast makes the product
    // 64 bits wide. The budget must stay below a quarter of all tiles, here 150 of them.
    const qint64 tileBytes = qint64(tile.width()) * tile.height() * 4;
    const qint64 budget = grid->tileCacheBudgetBytes();
    // A few screens' worth, far below every tile of the grid.
    EXPECT_GE(budget, LibraryGridView::kMinTilesKept * tileBytes);
    EXPECT_LT(budget, tiles.size() * tileBytes / 4);

    QScrollBar* bar = grid->verticalScrollBar();
    const int step = grid->viewport()->height() / 2;
    // Steps of half a viewport overlap, so no row is jumped over between two stops. `repaint`
    // paints at once, which makes the cache size checked at each stop current.
    for (int at = 0; at <= bar->maximum(); at += step) {
        bar->setValue(at);
        grid->viewport()->repaint();
        ASSERT_LE(grid->tileCacheBytes(), budget) << "at " << at;
    }
    EXPECT_GE(grid->tileBaseDraws(), tiles.size());

    // Two screens back up: every tile there is still drawn.
    const int draws = grid->tileBaseDraws();
    for (int back = 1; back <= 4; ++back) {
        bar->setValue(bar->maximum() - back * step);
        grid->viewport()->repaint();
    }
    EXPECT_EQ(grid->tileBaseDraws(), draws);

    // A taller window shows more at once and keeps more.
    window->resize(640, 900);
    // The new height reaches the grid through its layout, so the events have to be handled before
    // the budget is read again.
    QApplication::processEvents();
    EXPECT_GT(grid->tileCacheBudgetBytes(), budget);
}

TEST_F(LibraryGridTest, TooltipsWaitOnTheClockAndSitUnderTheirPart)
{
    LibraryTile tile = imageTile("a", {});
    tile.image.displayName = QStringLiteral("Sunrise");
    show({tile});
    QWidget* viewport = grid->viewport();
    RegionTooltip* tooltip = RegionTooltip::of(viewport);
    ASSERT_TRUE(tooltip);
    EXPECT_EQ(tooltip->waitMs(), 400);

    const QRect rect = grid->tileRect(0);
    moveTo(viewport, rect.center());
    // One millisecond short of the 400 the tooltip waits; the next single step completes it. Only
    // the fake clock makes so sharp a limit testable.
    clock.advance(399);
    EXPECT_FALSE(tooltip->popup());
    clock.advance(1);
    ASSERT_TRUE(tooltip->popup());
    EXPECT_EQ(tooltip->popup()->label()->text().contains(QStringLiteral("Sunrise")), true);
    // Name, dimensions and size, each on a line of its own. 1536 bytes are 1.5 KB, shown rounded
    // as 2.
    EXPECT_EQ(tooltip->current()->message, "Sunrise\n1920 × 1080\n2 KB");
    // The card's rectangle is relative to the popup; shifted by the popup's position it can be
    // compared with the global coordinates of the tile.
    const QRect card = tooltip->popup()->cardRect().translated(tooltip->popup()->pos());
    EXPECT_GT(card.top(), viewport->mapToGlobal(rect.bottomLeft()).y());
    // Centred under the tile, give or take a pixel for rounding to whole coordinates.
    EXPECT_NEAR(card.center().x(), viewport->mapToGlobal(rect.center()).x(), 1);
    clock.advance(10 * 60 * 1000);
    EXPECT_TRUE(tooltip->popup()) << "it stays while the pointer rests on its part";

    // Resting on the delete button: the old tip goes at once, the button's comes after the
    // wait, under the button.
    const QRectF button = tileDeleteRect(rect, tile);
    moveTo(viewport, button.center().toPoint());
    // Checked before the clock moves: leaving the tile for its button hides the old tip without
    // any wait.
    EXPECT_FALSE(tooltip->popup());
    clock.advance(400);
    ASSERT_TRUE(tooltip->popup());
    EXPECT_EQ(tooltip->current()->message, "Delete image");
    const QRect buttonCard = tooltip->popup()->cardRect().translated(tooltip->popup()->pos());
    EXPECT_NEAR(buttonCard.center().x(), viewport->mapToGlobal(button.center().toPoint()).x(), 1);

    // A press hides it, and moving on the same part does not bring it back.
    QMouseEvent press(QEvent::MouseButtonPress, button.center(),
        viewport->mapToGlobal(button.center()), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    EXPECT_FALSE(tooltip->popup());
    // One pixel further is still the same button, so even a full wait must not bring the tip back.
    moveTo(viewport, button.center().toPoint() + QPoint(1, 0));
    clock.advance(400);
    EXPECT_FALSE(tooltip->popup());

    // Between the tiles there is no tip.
    moveTo(viewport, rect.bottomRight() + QPoint(4, 4));
    clock.advance(1000);
    EXPECT_FALSE(tooltip->popup());
}

TEST_F(LibraryGridTest, DropZoneBannerTurnsASpinnerWhileBusy)
{
    auto* child = new QWidget();
    ImageDropZone zone(child, {});
    zone.resize(400, 300);
    // A child widget counts as visible only while its parents are shown, so without this the
    // checks on the spinner would say nothing.
    zone.show();
    AppSpinner* spinner = zone.busySpinner();
    ASSERT_TRUE(spinner);
    EXPECT_FALSE(spinner->isVisible());
    zone.setBusyText(QStringLiteral("Uploading a.png…"));
    EXPECT_TRUE(spinner->isVisible());
    // Turning is checked apart from visibility, so that a hidden spinner is also known to have
    // stopped its animation.
    EXPECT_TRUE(spinner->isTurning());
    EXPECT_EQ(spinner->size(), QSize(16, 16));
    EXPECT_EQ(spinner->color(), AppColors::white);
    // No text means not busy any more, which has to both hide the spinner and stop it.
    zone.setBusyText(std::nullopt);
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(spinner->isTurning());
}

} // namespace
