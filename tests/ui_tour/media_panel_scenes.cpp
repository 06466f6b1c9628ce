// The Media tab: a user collection with images and local videos (one of them staged), the
// system collection, an empty collection, search results and none, an upload running, a drag
// hovering, a library that failed to load; the background picker with an image chosen and with
// a video chosen; the three collection prompts; the background pill in each mode.

#include "core/style/breakpoints.h"
#include "core/ui/app_spinner.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/text_editing_controller.h"
#include "features/auth/providers/auth_providers.h"
#include "features/media/data/background_library_repository.h"
#include "features/media/data/media_repository.h"
#include "features/media/providers/background_library.h"
#include "features/media/providers/media_library.h"
#include "features/media/providers/media_providers.h"
#include "features/media/services/media_poster.h"
#include "features/media/widgets/background_picker_dialog.h"
#include "features/media/widgets/bg_image_pill_button.h"
#include "features/media/widgets/collection_list_column.h"
#include "features/media/widgets/image_drop_zone.h"
#include "features/media/widgets/media_panel.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock.h"
#include "support/task_runner.h"
#include "tour.h"
#include "tour_waits.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Makes a test image without any file: a gradient from the top left corner to the bottom right,
// returned as PNG bytes ready to upload.
QByteArray picture(QRgb from, QRgb to, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromRgb(from));
    gradient.setColorAt(1, QColor::fromRgb(to));
    painter.fillRect(image.rect(), gradient);
    // The painter has to let go of the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes straight into the byte array, which therefore holds the finished PNG once
    // save returns.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The tour's own collections, made once on the service.
struct TourLibrary {
    // The ids given by the service at creation, which is what selecting a collection takes; the
    // names serve for display.
    QString sunday;
    QString easter;
    // The absolute paths of the Sunday collection's local videos.
    QStringList videos;
};

void runFfmpeg(const QStringList& arguments)
{
    // Only errors are printed, and -y overwrites a clip left from an earlier run, where ffmpeg
    // would otherwise stop to ask.
    QStringList all {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    all += arguments;
    // Blocks until ffmpeg has ended. A program that cannot be started gives a negative result, so
    // a machine without ffmpeg ends in this exception too.
    if (QProcess::execute(QStringLiteral("ffmpeg"), all) != 0)
        throw std::runtime_error("ffmpeg could not make a tour clip");
}

// Short clips from ffmpeg's test sources in the media folder, with the posters the program
// would take from them, recorded in `collectionId`.
QStringList addTourVideos(TourStage& stage, const QString& collectionId)
{
    MediaLibrary& library = stage.container.read(mediaLibraryProvider);
    // The wait's own result is not looked at; the check below catches a library that has no value
    // or no folder by then.
    QTest::qWaitFor([&] { return !library.state().isLoading(); }, 10000);
    const auto* value = library.state().valueOrNull();
    if (!value || !value->folderPath)
        throw std::runtime_error("the media folder is not ready");
    const QDir folder(*value->folderPath);
    const QDir posters(MediaPoster::defaultFolder());
    // Creates missing parent folders as well and does no harm when the folder is already there.
    QDir().mkpath(posters.path());
    // The source is an expression for ffmpeg's lavfi input, which draws the frames itself, so no
    // video has to be kept beside the tests.
    struct Clip {
        const char* id;
        const char* name;
        const char* source;
    };
    // The fixed ids also name the poster files, as in tour-video-1.jpg, while the clips are named
    // after their titles, as in Worship loop.mp4.
    const Clip clips[] = {
        {"tour-video-1", "Worship loop", "mandelbrot=size=640x360:rate=10"},
        {"tour-video-2", "Countdown five minutes", "testsrc2=size=640x360:rate=10"},
        {"tour-video-3", "Baptism highlights from the river service",
            "smptehdbars=size=640x360:rate=10"},
    };
    QStringList paths;
    for (const Clip& clip : clips) {
        const QString file = QString::fromLatin1(clip.name) + QStringLiteral(".mp4");
        const QString path = folder.filePath(file);
        const QString poster = posters.filePath(QString::fromLatin1(clip.id) + ".jpg");
        // The test sources have no end of their own, so the length is cut to two seconds here.
        runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QString::fromLatin1(clip.source), QStringLiteral("-t"), QStringLiteral("2"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
        // Takes one frame at the first second, halfway through the clip. It reads the file just
        // made, so it has to run second.
        runFfmpeg({QStringLiteral("-ss"), QStringLiteral("1"), QStringLiteral("-i"), path,
            QStringLiteral("-frames:v"), QStringLiteral("1"), poster});
        MediaItem item;
        item.id = QString::fromLatin1(clip.id);
        item.displayName = QString::fromLatin1(clip.name);
        item.fileName = file;
        // The clip lies directly in the media folder, so its relative path is the bare file name.
        item.relPath = file;
        item.type = MediaType::video;
        item.usage = MediaUsage::background;
        // Read from the finished file, hence after the ffmpeg calls.
        item.sizeBytes = QFileInfo(path).size();
        item.contentHash = QStringLiteral("%1-tour").arg(item.sizeBytes);
        // Length, width and height are written by hand and must agree with the two seconds and the
        // 640x360 given to ffmpeg.
        item.durationMs = 2000;
        item.width = 640;
        item.height = 360;
        item.posterPath = poster;
        item.collectionId = collectionId;
        // Taken from the tour clock's start and not from today, so the date is the same on each
        // run.
        item.createdAt = QDateTime::fromMSecsSinceEpoch(FakeClock::kStartWallMs);
        runTask(stage.container.read(mediaRepositoryProvider).upsert(item));
        paths.append(path);
    }
    // The items went into the repository behind the library's back; the refresh makes the library
    // read them.
    runTask(library.refresh());
    return paths;
}

const TourLibrary& tourLibrary(TourStage& stage)
{
    // Kept for the life of the process, so later scenes reuse the collections instead of uploading
    // again. It is filled at the very end: an exception on the way leaves it empty, and the next
    // call starts from the beginning.
    static std::optional<TourLibrary> made;
    if (made)
        return *made;
    BackgroundLibraryRepository& repository
        = stage.container.read(backgroundLibraryRepositoryProvider);
    TourLibrary library;
    library.sunday = runTask(repository.createCollection(QStringLiteral("Sunday service"))).id;
    // Nothing is put into this one; the empty scene depends on that.
    library.easter = runTask(repository.createCollection(QStringLiteral("Easter"))).id;
    struct Shot {
        const char* name;
        QRgb from;
        QRgb to;
        int width;
        int height;
    };
    // Wide, extra wide, square and upright shapes, so the grid has to cope with different
    // proportions.
    const Shot shots[] = {
        {"sunrise over the lake.png", 0xFFF59E0B, 0xFFBE185D, 1920, 1080},
        {"cross at dusk.png", 0xFF1E3A8A, 0xFF0EA5E9, 1600, 1000},
        {"wheat field.png", 0xFFFCD34D, 0xFF65A30D, 2560, 1080},
        {"stained glass.png", 0xFF7C3AED, 0xFF14B8A6, 1000, 1000},
        {"candle.png", 0xFF451A03, 0xFFF97316, 1080, 1920},
    };
    for (const Shot& shot : shots) {
        // Drawn at an eighth of the listed size, which keeps the proportions and makes small
        // uploads: 1920x1080 becomes 240x135, and 1080x1920 becomes 135x240.
        const BackgroundImage image = runTask(
            repository.uploadImage(picture(shot.from, shot.to, shot.width / 8, shot.height / 8),
                library.sunday, QString::fromLatin1(shot.name)));
        // As the panel's own upload does: the footer shows what the pictures take.
        stage.container.read(authNotifierProvider).bumpImageStorageUsed(image.fileSizeBytes);
    }
    library.videos = addTourVideos(stage, library.sunday);
    made = library;
    return *made;
}

void waitMediaLoaded(TourStage& stage)
{
    // A library in its error state counts as arrived, since it is no longer loading. After ten
    // seconds the scene goes on regardless.
    QTest::qWaitFor(
        [&] { return !stage.container.read(backgroundLibraryProvider).state().isLoading(); },
        10000);
}

MediaPanel* panelOn(TourStage& stage, const QString& collectionId)
{
    // Each scene starts from the service, as a new watcher would: the load-error scene leaves
    // the library in its error state, and the tour's clock never runs the idle disposal.
    stage.container.invalidate(backgroundLibraryProvider);
    // Made after the reset, so it watches the new library and not the one being dropped.
    auto* panel = new MediaPanel(stage.container, stage.dark);
    waitMediaLoaded(stage);
    // An empty id leaves the library on the collection it chose itself. The load-error scene uses
    // this, and so does a missing system collection.
    if (!collectionId.isEmpty())
        runTask(stage.container.read(backgroundLibraryProvider).selectCollection(collectionId));
    return panel;
}

// The picker opens from the settings and the go-live panel; the media panel stands behind it
// only where the program shows that panel (inside the console, never in a window under the
// mobile breakpoint).
QWidget* pickerBackdrop(TourStage& stage, MediaPanel* panel)
{
    // A width equal to the breakpoint still counts as wide and keeps the panel visible.
    if (stage.width >= Breakpoints::kMobileMaxWidth)
        return panel;
    auto* page = new QWidget;
    // The hidden panel belongs to the blank page, so it lives as long as the page and is deleted
    // with it.
    panel->setParent(page);
    panel->hide();
    return page;
}

QString systemId(TourStage& stage)
{
    // Without this wait the library may have no value yet, and the result would be empty. It is
    // empty as well when no collection is marked as the system's.
    waitMediaLoaded(stage);
    const auto* value = stage.container.read(backgroundLibraryProvider).state().valueOrNull();
    if (value)
        for (const ImageCollection& c : value->collections)
            if (c.isSystem)
                return c.id;
    return {};
}

// Waits until every grid on the window shows its tiles' pictures (thumbnails come over loopback
// and are decoded off the loop), has faded them in and has laid its tiles out for its final
// width.
void settleImages(TourStage& stage)
{
    // True once no visible tile still lacks a picture it should have. Hidden grids are passed
    // over, and a window without grids is ready at once.
    const auto pictured = [&] {
        for (LibraryGridView* grid : stage.window->findChildren<LibraryGridView*>()) {
            if (!grid->isVisible())
                continue;
            for (const LibraryTile& tile : grid->gridModel()->tiles()) {
                // A tile with no thumbnail address or poster will never get a picture; counting it
                // would hold the wait until its limit.
                const bool hasSource = tile.kind == LibraryTile::Kind::image
                    ? tile.image.thumbnailUrl && !tile.image.thumbnailUrl->isEmpty()
                    : bool(tile.video.posterPath);
                if (hasSource && grid->pictureFor(tile).isNull())
                    return false;
            }
        }
        return true;
    };
    // Late thumbnails give a warning and not a failure, so the scene is still photographed.
    if (!QTest::qWaitFor(pictured, 5000))
        qWarning("a grid's thumbnails did not arrive");
    waitForAnimations(stage.window);
}

QWidget* pills(TourStage& stage)
{
    auto* host = new QWidget();
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    struct Mode {
        BackgroundMode mode;
        bool hasImage;
        BgFitMode fit;
    };
    // Image mode comes three times: with a picture filling, with a picture fitted, and with none
    // chosen.
    const Mode modes[] = {
        {BackgroundMode::transparent, false, BgFitMode::fill},
        {BackgroundMode::solid, false, BgFitMode::fill},
        {BackgroundMode::image, true, BgFitMode::fill},
        {BackgroundMode::image, true, BgFitMode::fit},
        {BackgroundMode::image, false, BgFitMode::fill},
        {BackgroundMode::video, false, BgFitMode::fit},
    };
    for (const Mode& mode : modes) {
        auto* pill = new BgImagePillButton({.isDark = stage.dark,
                                               .fitMode = mode.fit,
                                               .mode = mode.mode,
                                               .color = 0xFF1E3A8A,
                                               .hasImage = mode.hasImage},
            {}, host);
        auto* row = new QHBoxLayout();
        row->addWidget(pill);
        // Takes up the rest of the row, so the pill keeps its own width; the stretch after the
        // loop does the same for the height.
        row->addStretch();
        layout->addLayout(row);
    }
    layout->addStretch();
    return host;
}

const bool registeredMediaPanel = addTourScenes({
    {"media-panel", "user-collection",
        [](TourStage& stage) -> QWidget* {
            // The argument is evaluated before panelOn starts, so the uploads are done by the time
            // the library is reset and read again.
            auto* panel = panelOn(stage, tourLibrary(stage).sunday);
            return panel;
        },
        [](TourStage& stage) { settleImages(stage); }},
    {"media-panel", "video-staged",
        [](TourStage& stage) -> QWidget* {
            const TourLibrary& library = tourLibrary(stage);
            VersesController& verses = stage.container.read(versesControllerProvider);
            // The first path is the Worship loop, as the paths keep the order of the clips.
            verses.sendVideoToPreview(library.videos.first());
            auto* panel = panelOn(stage, library.sunday);
            // The staged video is this scene's alone: the pages photographed after it start
            // without one.
            QObject::connect(panel, &QObject::destroyed, [&verses] { verses.clearPreviewVideo(); });
            return panel;
        },
        [](TourStage& stage) { settleImages(stage); }},
    {"media-panel", "system-collection",
        [](TourStage& stage) -> QWidget* {
            // Called for its effect alone: the tour's collections must exist before the panel
            // lists them beside the system's.
            tourLibrary(stage);
            return panelOn(stage, systemId(stage));
        },
        [](TourStage& stage) { settleImages(stage); }},
    {"media-panel", "empty",
        [](TourStage& stage) -> QWidget* { return panelOn(stage, tourLibrary(stage).easter); }},
    {"media-panel", "search-results",
        [](TourStage& stage) -> QWidget* {
            auto* panel = panelOn(stage, tourLibrary(stage).sunday);
            panel->searchField()->controller()->setText(QStringLiteral("s"));
            // Setting the text fills the field; the search itself is started by calling the
            // handler. Of the five uploaded pictures, the sunrise, the cross and the stained glass
            // have an s in their names.
            panel->onSearchChanged(QStringLiteral("s"));
            // Moves the tour's clock by exactly the panel's search delay, so the query goes out
            // now; the wait after it is for the answer.
            stage.clock.advance(MediaPanel::kSearchDelayMs);
            QTest::qWaitFor([&] { return !panel->isSearching(); }, 5000);
            return panel;
        },
        [](TourStage& stage) { settleImages(stage); }},
    {"media-panel", "search-none",
        [](TourStage& stage) -> QWidget* {
            auto* panel = panelOn(stage, tourLibrary(stage).sunday);
            // No picture or clip of the tour has this word in its name.
            panel->searchField()->controller()->setText(QStringLiteral("organ"));
            panel->onSearchChanged(QStringLiteral("organ"));
            stage.clock.advance(MediaPanel::kSearchDelayMs);
            QTest::qWaitFor([&] { return !panel->isSearching(); }, 5000);
            return panel;
        }},
    {"media-panel", "uploading",
        [](TourStage& stage) -> QWidget* {
            auto* panel = panelOn(stage, tourLibrary(stage).sunday);
            // The upload's look is set by hand and nothing is sent, so the picture does not depend
            // on catching a real upload midway.
            panel->dropZone()->setBusyText(QStringLiteral("Uploading 2 of 3 (wheat field.png)…"));
            panel->uploadButton()->setText(QStringLiteral("Uploading…"));
            panel->uploadButton()->setEnabled(false);
            return panel;
        },
        [](TourStage& stage) { settleImages(stage); }},
    {"media-panel", "drop-hover",
        [](TourStage& stage) -> QWidget* {
            auto* panel = panelOn(stage, tourLibrary(stage).sunday);
            panel->dropZone()->setHovering(true);
            return panel;
        },
        [](TourStage& stage) { settleImages(stage); }},
    {"media-panel", "load-error",
        [](TourStage& stage) -> QWidget* {
            // Loads normally first, so the failure below comes from the selection alone. The next
            // panel resets the library and so leaves the error behind.
            auto* panel = panelOn(stage, QString());
            // A collection the service does not know puts the library into its error state.
            runTask(stage.container.read(backgroundLibraryProvider)
                        .selectCollection(QStringLiteral("00000000-0000-0000-0000-000000000000")));
            return panel;
        }},
    {"background-picker", "image-selected",
        [](TourStage& stage) -> QWidget* {
            tourLibrary(stage);
            return pickerBackdrop(stage, panelOn(stage, tourLibrary(stage).sunday));
        },
        [](TourStage& stage) {
            // Opened in the second function because the dialog needs the window with its backdrop
            // already in it.
            auto* dialog = BackgroundPickerDialog::open(stage.window, stage.container, {});
            settleImages(stage);
            const auto* value
                = stage.container.read(backgroundLibraryProvider).state().valueOrNull();
            // The images come from the library's current collection, chosen by the backdrop's
            // panel. With no dialog or no images, nothing is selected.
            if (dialog && value && !value->images.isEmpty())
                dialog->selectImage(value->images.first());
            settleImages(stage);
        }},
    {"background-picker", "video-selected",
        [](TourStage& stage) -> QWidget* {
            return pickerBackdrop(stage, panelOn(stage, tourLibrary(stage).sunday));
        },
        [](TourStage& stage) {
            auto* dialog = BackgroundPickerDialog::open(stage.window, stage.container, {});
            settleImages(stage);
            const auto* value = stage.container.read(mediaLibraryProvider).state().valueOrNull();
            if (dialog && value)
                for (const MediaItem& item : value->items)
                    if (item.displayName == u"Worship loop")
                        dialog->selectVideo(item);
            settleImages(stage);
        }},
    {"background-picker", "system",
        [](TourStage& stage) -> QWidget* {
            return pickerBackdrop(stage, panelOn(stage, systemId(stage)));
        },
        [](TourStage& stage) {
            BackgroundPickerDialog::open(stage.window, stage.container, {});
            settleImages(stage);
        }},
    {"media-dialogs", "new-collection",
        [](TourStage& stage) -> QWidget* { return panelOn(stage, tourLibrary(stage).sunday); },
        [](TourStage& stage) { showCreateCollection(stage.window, stage.container); }},
    {"media-dialogs", "rename-collection",
        [](TourStage& stage) -> QWidget* { return panelOn(stage, tourLibrary(stage).sunday); },
        [](TourStage& stage) {
            // Built by hand with the id and name alone; the name repeats the one given when the
            // collection was created.
            ImageCollection collection;
            collection.id = tourLibrary(stage).sunday;
            collection.name = QStringLiteral("Sunday service");
            showRenameCollection(stage.window, stage.container, collection);
        }},
    {"media-dialogs", "delete-collection",
        [](TourStage& stage) -> QWidget* { return panelOn(stage, tourLibrary(stage).sunday); },
        [](TourStage& stage) {
            ImageCollection collection;
            collection.id = tourLibrary(stage).sunday;
            collection.name = QStringLiteral("Sunday service");
            showConfirmDeleteCollection(stage.window, stage.container, collection);
        }},
    {"bg-pill", "modes", [](TourStage& stage) -> QWidget* { return pills(stage); }},
});

// Busy states as the user sees them while the service answers: the spinner named `name` is
// brought to the front of its stack, and a button's icon turns.
void showSpinner(QWidget* root, const char* name)
{
    // Goes from the spinner to its parent, the page, and from there to the page's parent, which
    // must be the stack itself. If a link is missing, including a null root, nothing changes.
    auto* spinner = root ? root->findChild<AppSpinner*>(QLatin1String(name)) : nullptr;
    QWidget* page = spinner ? spinner->parentWidget() : nullptr;
    if (auto* stack = page ? qobject_cast<QStackedWidget*>(page->parentWidget()) : nullptr)
        stack->setCurrentWidget(page);
}

MediaPanel* busyPanel(TourStage& stage)
{
    // Starts from a fully loaded collection; the scenes then lay their busy marks over it.
    return panelOn(stage, tourLibrary(stage).sunday);
}

void spinButton(QAbstractButton* button, const QString& text = {})
{
    // A button without a spinner inside is still relabelled and disabled. An empty text keeps the
    // label, as for the refresh button.
    if (auto* spinner = button->findChild<ButtonSpinner*>())
        spinner->setSpinning(true);
    if (!text.isEmpty())
        button->setText(text);
    button->setEnabled(false);
}

// A second list, because its scenes use the helpers defined just above, after the first list.
const bool registeredBusy = addTourScenes({
    {"media-panel", "busy",
        [](TourStage& stage) -> QWidget* {
            auto* panel = busyPanel(stage);
            showSpinner(panel, "mediaGridSpinner");
            spinButton(panel->uploadButton(), QStringLiteral("Uploading…"));
            spinButton(panel->refreshButton());
            panel->dropZone()->setBusyText(QStringLiteral("Uploading 1 of 2 (candle.png)…"));
            return panel;
        }},
    {"media-panel", "searching",
        [](TourStage& stage) -> QWidget* {
            auto* panel = busyPanel(stage);
            panel->searchField()->controller()->setText(QStringLiteral("sun"));
            // Unlike the search scenes above, the clock is not advanced, so the search delay never
            // runs out and the panel is photographed while still searching.
            panel->onSearchChanged(QStringLiteral("sun"));
            return panel;
        }},
    {"background-picker", "busy",
        [](TourStage& stage) -> QWidget* { return pickerBackdrop(stage, busyPanel(stage)); },
        [](TourStage& stage) {
            auto* dialog = BackgroundPickerDialog::open(stage.window, stage.container, {});
            // This spinner covers the picker's grid; the loading scene below raises another one,
            // named for the dialog's body.
            showSpinner(dialog, "pickerGridSpinner");
            if (dialog)
                spinButton(dialog->uploadButton(), QStringLiteral("Uploading…"));
        }},
    {"background-picker", "loading",
        [](TourStage& stage) -> QWidget* { return pickerBackdrop(stage, busyPanel(stage)); },
        [](TourStage& stage) {
            showSpinner(BackgroundPickerDialog::open(stage.window, stage.container, {}),
                "pickerBodySpinner");
        }},
});

} // namespace
