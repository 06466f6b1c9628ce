// The Media tab: a user collection, the system collection, an empty collection, search results
// and none, an upload running, a drag hovering, a library that failed to load; the background
// picker with an image chosen; the three collection prompts; the background pill in each mode.

#include "core/ui/app_spinner.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/text_editing_controller.h"
#include "features/media/data/background_library_repository.h"
#include "features/media/providers/background_library.h"
#include "features/media/widgets/background_picker_dialog.h"
#include "features/media/widgets/bg_image_pill_button.h"
#include "features/media/widgets/collection_list_column.h"
#include "features/media/widgets/image_drop_zone.h"
#include "features/media/widgets/media_panel.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock.h"
#include "support/task_runner.h"
#include "tour.h"

#include <QApplication>
#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QByteArray picture(QRgb from, QRgb to, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromRgb(from));
    gradient.setColorAt(1, QColor::fromRgb(to));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The tour's own collections, made once on the service.
struct TourLibrary {
    QString sunday;
    QString easter;
};

const TourLibrary& tourLibrary(TourStage& stage)
{
    static std::optional<TourLibrary> made;
    if (made)
        return *made;
    BackgroundLibraryRepository& repository
        = stage.container.read(backgroundLibraryRepositoryProvider);
    TourLibrary library;
    library.sunday = runTask(repository.createCollection(QStringLiteral("Sunday service"))).id;
    library.easter = runTask(repository.createCollection(QStringLiteral("Easter"))).id;
    struct Shot {
        const char* name;
        QRgb from;
        QRgb to;
        int width;
        int height;
    };
    const Shot shots[] = {
        {"sunrise over the lake.png", 0xFFF59E0B, 0xFFBE185D, 1920, 1080},
        {"cross at dusk.png", 0xFF1E3A8A, 0xFF0EA5E9, 1600, 1000},
        {"wheat field.png", 0xFFFCD34D, 0xFF65A30D, 2560, 1080},
        {"stained glass.png", 0xFF7C3AED, 0xFF14B8A6, 1000, 1000},
        {"candle.png", 0xFF451A03, 0xFFF97316, 1080, 1920},
    };
    for (const Shot& shot : shots)
        runTask(repository.uploadImage(picture(shot.from, shot.to, shot.width / 8, shot.height / 8),
            library.sunday, QString::fromLatin1(shot.name)));
    made = library;
    return *made;
}

void waitLoaded(TourStage& stage)
{
    QTest::qWaitFor(
        [&] { return !stage.container.read(backgroundLibraryProvider).state().isLoading(); },
        10000);
}

MediaPanel* panelOn(TourStage& stage, const QString& collectionId)
{
    // Each scene starts from the service, as a new watcher would: the load-error scene leaves
    // the library in its error state, and the tour's clock never runs the idle disposal.
    stage.container.invalidate(backgroundLibraryProvider);
    auto* panel = new MediaPanel(stage.container, stage.dark);
    waitLoaded(stage);
    if (!collectionId.isEmpty())
        runTask(stage.container.read(backgroundLibraryProvider).selectCollection(collectionId));
    return panel;
}

QString systemId(TourStage& stage)
{
    waitLoaded(stage);
    const auto* value = stage.container.read(backgroundLibraryProvider).state().valueOrNull();
    if (value)
        for (const ImageCollection& c : value->collections)
            if (c.isSystem)
                return c.id;
    return {};
}

void settleImages()
{
    // Thumbnails come over loopback and are decoded off the loop.
    QTest::qWait(300);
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
        row->addStretch();
        layout->addLayout(row);
    }
    layout->addStretch();
    return host;
}

const bool registered = addTourScenes({
    {"media-panel", "user-collection",
        [](TourStage& stage) -> QWidget* {
            auto* panel = panelOn(stage, tourLibrary(stage).sunday);
            settleImages();
            return panel;
        },
        [](TourStage&) { settleImages(); }},
    {"media-panel", "system-collection",
        [](TourStage& stage) -> QWidget* {
            tourLibrary(stage);
            return panelOn(stage, systemId(stage));
        },
        [](TourStage&) { settleImages(); }},
    {"media-panel", "empty",
        [](TourStage& stage) -> QWidget* { return panelOn(stage, tourLibrary(stage).easter); }},
    {"media-panel", "search-results",
        [](TourStage& stage) -> QWidget* {
            auto* panel = panelOn(stage, tourLibrary(stage).sunday);
            panel->searchField()->controller()->setText(QStringLiteral("s"));
            panel->onSearchChanged(QStringLiteral("s"));
            stage.clock.advance(MediaPanel::kSearchDelayMs);
            QTest::qWaitFor([&] { return !panel->isSearching(); }, 5000);
            return panel;
        },
        [](TourStage&) { settleImages(); }},
    {"media-panel", "search-none",
        [](TourStage& stage) -> QWidget* {
            auto* panel = panelOn(stage, tourLibrary(stage).sunday);
            panel->searchField()->controller()->setText(QStringLiteral("organ"));
            panel->onSearchChanged(QStringLiteral("organ"));
            stage.clock.advance(MediaPanel::kSearchDelayMs);
            QTest::qWaitFor([&] { return !panel->isSearching(); }, 5000);
            return panel;
        }},
    {"media-panel", "uploading",
        [](TourStage& stage) -> QWidget* {
            auto* panel = panelOn(stage, tourLibrary(stage).sunday);
            panel->dropZone()->setBusyText(QStringLiteral("Uploading 2 of 3 (wheat field.png)…"));
            panel->uploadButton()->setText(QStringLiteral("Uploading…"));
            panel->uploadButton()->setEnabled(false);
            return panel;
        },
        [](TourStage&) { settleImages(); }},
    {"media-panel", "drop-hover",
        [](TourStage& stage) -> QWidget* {
            auto* panel = panelOn(stage, tourLibrary(stage).sunday);
            panel->dropZone()->setHovering(true);
            return panel;
        },
        [](TourStage&) { settleImages(); }},
    {"media-panel", "load-error",
        [](TourStage& stage) -> QWidget* {
            auto* panel = panelOn(stage, QString());
            // A collection the service does not know puts the library into its error state.
            runTask(stage.container.read(backgroundLibraryProvider)
                        .selectCollection(QStringLiteral("00000000-0000-0000-0000-000000000000")));
            return panel;
        }},
    {"background-picker", "image-selected",
        [](TourStage& stage) -> QWidget* {
            tourLibrary(stage);
            return panelOn(stage, tourLibrary(stage).sunday);
        },
        [](TourStage& stage) {
            auto* dialog = BackgroundPickerDialog::open(stage.window, stage.container, {});
            settleImages();
            const auto* value
                = stage.container.read(backgroundLibraryProvider).state().valueOrNull();
            if (dialog && value && !value->images.isEmpty())
                dialog->selectImage(value->images.first());
            settleImages();
        }},
    {"background-picker", "system",
        [](TourStage& stage) -> QWidget* { return panelOn(stage, systemId(stage)); },
        [](TourStage& stage) {
            BackgroundPickerDialog::open(stage.window, stage.container, {});
            settleImages();
        }},
    {"media-dialogs", "new-collection",
        [](TourStage& stage) -> QWidget* { return panelOn(stage, tourLibrary(stage).sunday); },
        [](TourStage& stage) { showCreateCollection(stage.window, stage.container); }},
    {"media-dialogs", "rename-collection",
        [](TourStage& stage) -> QWidget* { return panelOn(stage, tourLibrary(stage).sunday); },
        [](TourStage& stage) {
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
    auto* spinner = root ? root->findChild<AppSpinner*>(QLatin1String(name)) : nullptr;
    QWidget* page = spinner ? spinner->parentWidget() : nullptr;
    if (auto* stack = page ? qobject_cast<QStackedWidget*>(page->parentWidget()) : nullptr)
        stack->setCurrentWidget(page);
}

MediaPanel* busyPanel(TourStage& stage)
{
    return panelOn(stage, tourLibrary(stage).sunday);
}

void spinButton(QAbstractButton* button, const QString& text = {})
{
    if (auto* spinner = button->findChild<ButtonSpinner*>())
        spinner->setSpinning(true);
    if (!text.isEmpty())
        button->setText(text);
    button->setEnabled(false);
}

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
            panel->onSearchChanged(QStringLiteral("sun"));
            return panel;
        }},
    {"background-picker", "busy", [](TourStage& stage) -> QWidget* { return busyPanel(stage); },
        [](TourStage& stage) {
            auto* dialog = BackgroundPickerDialog::open(stage.window, stage.container, {});
            showSpinner(dialog, "pickerGridSpinner");
            if (dialog)
                spinButton(dialog->uploadButton(), QStringLiteral("Uploading…"));
        }},
    {"background-picker", "loading", [](TourStage& stage) -> QWidget* { return busyPanel(stage); },
        [](TourStage& stage) {
            showSpinner(BackgroundPickerDialog::open(stage.window, stage.container, {}),
                "pickerBodySpinner");
        }},
});

} // namespace
