// One scroll step of the Media tab's grid to the repainted view: 2,000 tiles (images with
// their thumbnails decoded, and videos) in a 1600 × 1000 window.
// Goal: under 8 ms, so the grid scrolls smoothly on a 120 Hz display.
// BM_MediaGridScrollStep goes down through tiles not drawn before; BM_MediaGridScrollBack
// goes up and down over the same three screens, the tiles already drawn. Both report the
// memory the view keeps for drawn tiles (tile_cache_MB), which stays bounded by the window.
//
// Run: cmake -DORLINDE_BUILD_BENCH=ON and build the target bench_media_grid_scroll, then
//      bin/bench_media_grid_scroll

#include "core/services/network_image_loader.h"
#include "features/media/widgets/library_grid.h"
#include "platform/state/provider_container.h"
#include "support/bench_main.h"
#include "support/bench_screens.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kTiles = 2000;

struct GridBench {
    QTemporaryDir folder;
    ProviderContainer container;
    QWidget window;
    LibraryGridView* grid = nullptr;
    bool ready = false;
};

// The grid in its window with every thumbnail decoded.
std::unique_ptr<GridBench> makeGrid()
{
    auto bench = std::make_unique<GridBench>();
    QTemporaryDir& folder = bench->folder;
    // A few thumbnails on disk, each shown by many tiles under their own keys, as the service
    // would send them.
    QStringList thumbnails;
    for (int i = 0; i < 12; ++i) {
        QImage image(480, 270, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 480, 270);
        gradient.setColorAt(0, QColor::fromHsv(i * 30, 200, 230));
        gradient.setColorAt(1, QColor::fromHsv(i * 30 + 90, 220, 90));
        painter.fillRect(image.rect(), gradient);
        painter.end();
        const QString path = folder.filePath(QStringLiteral("thumb-%1.png").arg(i));
        image.save(path, "PNG");
        thumbnails.append(path);
    }

    ProviderContainer& container = bench->container;
    QList<LibraryTile> tiles;
    for (int i = 0; i < kTiles; ++i) {
        LibraryTile tile;
        if (i % 10 == 9) {
            tile.kind = LibraryTile::Kind::video;
            tile.video.id = QString::number(i);
            tile.video.displayName = QStringLiteral("Video %1 with a longer name").arg(i);
            tile.video.type = MediaType::video;
            tile.canRename = tile.canDelete = true;
        } else {
            tile.image.id = QString::number(i);
            tile.image.collectionId = QStringLiteral("c");
            tile.image.thumbnailUrl = thumbnails[i % thumbnails.size()];
            tile.image.width = 1920;
            tile.image.height = 1080;
            tile.canRename = tile.canDelete = true;
            tile.selected = i == 4;
        }
        tiles.append(tile);
    }

    QWidget& window = bench->window;
    window.resize(1600, 1000);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* grid = new LibraryGridView(container, 200, {}, &window);
    layout->addWidget(grid);
    grid->gridModel()->setTiles(tiles);
    window.show();
    QApplication::processEvents();
    // Decode every thumbnail before measuring: the goal is the scroll, not the first load.
    NetworkImageLoader& images = container.read(networkImageLoaderProvider);
    // Every tile's thumbnail stays decoded, so each step only paints.
    images.setCacheLimitBytes(qint64(2) * 1024 * 1024 * 1024);
    for (const LibraryTile& tile : tiles)
        grid->pictureFor(tile);
    const auto allReady = [&] {
        for (const LibraryTile& tile : tiles)
            if (tile.kind == LibraryTile::Kind::image
                && images.status(ImageThumbnailTile::thumbnailKey(tile.image))
                    != NetworkImageLoader::Status::ready)
                return false;
        return true;
    };
    QElapsedTimer waited;
    waited.start();
    while (!allReady() && waited.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    bench->grid = grid;
    bench->ready = allReady();
    return bench;
}

void report(benchmark::State& state, LibraryGridView* grid)
{
    state.counters["columns"] = grid->viewport()->width() / (grid->tileSize().width() + 10);
    state.counters["rows"] = double(kTiles) / state.counters["columns"];
    state.counters["tile_cache_MB"] = double(grid->tileCacheBytes()) / (1024 * 1024);
    state.SetLabel("goal: under 8 ms");
}

void BM_MediaGridScrollStep(benchmark::State& state)
{
    const auto bench = makeGrid();
    if (!bench->ready)
        state.SkipWithError("the thumbnails did not load");
    LibraryGridView* grid = bench->grid;
    QScrollBar* bar = grid->verticalScrollBar();
    const int step = grid->tileSize().height() / 3;
    for (auto _ : state) {
        int next = bar->value() + step;
        if (next > bar->maximum())
            next = 0;
        bar->setValue(next);
        grid->viewport()->repaint();
    }
    report(state, grid);
}
BENCHMARK(BM_MediaGridScrollStep)->Unit(benchmark::kMillisecond);

void BM_MediaGridScrollBack(benchmark::State& state)
{
    const auto bench = makeGrid();
    if (!bench->ready)
        state.SkipWithError("the thumbnails did not load");
    LibraryGridView* grid = bench->grid;
    QScrollBar* bar = grid->verticalScrollBar();
    const int step = grid->tileSize().height() / 3;
    const int span = std::min(bar->maximum(), 3 * grid->viewport()->height());
    // Draw the span once, as a person who scrolled down would have.
    for (int at = 0; at <= span; at += step) {
        bar->setValue(at);
        grid->viewport()->repaint();
    }
    int direction = -1;
    for (auto _ : state) {
        int next = bar->value() + direction * step;
        if (next < 0 || next > span) {
            direction = -direction;
            next = bar->value() + direction * step;
        }
        bar->setValue(next);
        grid->viewport()->repaint();
    }
    report(state, grid);
}
BENCHMARK(BM_MediaGridScrollBack)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("bench-media-grid-scroll");
    useWidgetsWithAppFonts(options);
    return runBenchmarks(argc, argv, options);
}
