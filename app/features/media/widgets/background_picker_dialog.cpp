/*
 * Builds a modal card in which the user picks one background, either an image from a collection or
 * a video on this device, and hands the choice to a callback. State lives in the providers for the
 * background library, media library and signed-in user; their changes call refresh(), which
 * redraws everything from them. User actions go the other way: they call the library notifier or
 * start upload and delete tasks, and the result comes back through refresh(). The selection is
 * held in m_image or m_video, with at most one set. Confirming and cancelling both end in
 * finish(), which reports once and schedules deletion.
 */
#include "background_picker_dialog.h"

#include "core/async/async.h"
#include "core/services/network_image_loader.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/app_spinner.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/icon_assets.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/text_scale.h"
#include "features/auth/providers/auth_providers.h"
#include "features/media/providers/background_library.h"
#include "features/media/providers/media_library.h"
#include "features/media/widgets/collection_list_column.h"
#include "features/media/widgets/library_grid.h"
#include "features/media/widgets/media_icons.h"
#include "features/media/widgets/media_panel.h"
#include "features/media/widgets/media_prompt_dialog.h"
#include "features/media/widgets/media_uploads.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace AppColors;

namespace {

constexpr auto kAddIcon = "assets/images/icons/mingcute--add-fill.svg";

// Makes a one pixel rule. Only the thin side is fixed, so the enclosing layout stretches the other
// side to the full width or height.
QWidget* line(QWidget* parent, bool isDark, bool vertical)
{
    auto* widget = new QWidget(parent);
    if (vertical)
        widget->setFixedWidth(1);
    else
        widget->setFixedHeight(1);
    // A plain child widget does not fill its own background by default, so without this the
    // palette colour set below would not show.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(isDark ? slate700 : slate200));
    widget->setPalette(palette);
    return widget;
}

} // namespace

// Returns null without calling onDone when there is no context to find a window from. Otherwise
// the dialog deletes itself through finish(), so the returned pointer is borrowed and goes stale
// once the user has chosen or cancelled.
BackgroundPickerDialog* BackgroundPickerDialog::open(QWidget* context, ProviderContainer& container,
    std::function<void(std::optional<PickedBackground>)> onDone)
{
    if (!context)
        return nullptr;
    auto* dialog = new BackgroundPickerDialog(context->window(), container, std::move(onDone));
    dialog->showOverWindow();
    dialog->sizeCard();
    dialog->setFocus(Qt::PopupFocusReason);
    QPointer<BackgroundPickerDialog> self(dialog);
    // Warming the images waits for the next turn of the event loop, so opening the dialog does not
    // wait on it. If the library has not loaded by then, prefetchActive() does nothing here and
    // the library subscription calls it again later.
    QTimer::singleShot(0, dialog, [self] {
        if (self)
            self->prefetchActive();
    });
    return dialog;
}

// Creates the widgets once; afterwards only refresh() changes what they show. The subscriptions
// and the first refresh() come last because refresh() uses the footer, both stacks, the grid, the
// drop zone and the buttons without null checks.
BackgroundPickerDialog::BackgroundPickerDialog(QWidget* window, ProviderContainer& container,
    std::function<void(std::optional<PickedBackground>)> onDone)
    : ScrimCard(window, kMaxWidth)
    , m_container(container)
    , m_onDone(std::move(onDone))
    , m_isDark(AppThemeApplier::isDark(window))
{
    setObjectName(QStringLiteral("backgroundPickerDialog"));
    // Dismissing the card takes the same route as the Cancel button, so the caller's callback gets
    // an empty result then too.
    dismissWith([this] { cancel(); });
    const bool dark = m_isDark;
    auto* cardLayout = new QVBoxLayout(card());
    cardLayout->setContentsMargins(0, 0, 0, 0);
    // The content takes a fixed height, which the card then keeps whatever its labels wrap to.
    m_content = new QWidget(card());
    cardLayout->addWidget(m_content);
    QWidget* box = m_content;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header.
    auto* header = new QWidget(box);
    header->setFixedHeight(56);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 0, 12, 0);
    headerLayout->setSpacing(10);
    headerLayout->addWidget(new AppIcon(QString::fromLatin1(MediaIcons::kPic), 20, sky, header));
    auto* title = new QLabel(QStringLiteral("Background image library"), header);
    TextScale::applyStyle(title, AppTypography::heading(18, {.color = dark ? slate200 : slate800}));
    headerLayout->addWidget(title, 1);
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("pickerClose"));
    AppTooltip::attach(close, QStringLiteral("Close"));
    close->setIcon(
        tintedMediaIcon(QString::fromLatin1(IconAssets::kClose), 18, dark ? slate400 : slate500));
    close->setAutoRaise(true);
    close->setFixedSize(34, 34);
    connect(close, &QToolButton::clicked, this, &BackgroundPickerDialog::cancel);
    headerLayout->addWidget(close);
    layout->addWidget(header);
    layout->addWidget(line(box, dark, false));

    // Body.
    m_body = new QStackedWidget(box);
    m_bodyMessage = new QLabel(m_body);
    m_bodyMessage->setAlignment(Qt::AlignCenter);
    m_bodyMessage->setWordWrap(true);
    TextScale::applyStyle(
        m_bodyMessage, AppTypography::body({.fontSize = 14, .color = dark ? slate400 : slate500}));
    m_body->addWidget(m_bodyMessage);
    auto* columns = new QWidget(m_body);
    auto* columnsLayout = new QHBoxLayout(columns);
    columnsLayout->setContentsMargins(0, 0, 0, 0);
    columnsLayout->setSpacing(0);
    // Selecting a collection only tells the library notifier. The list, title and grid follow when
    // the changed state comes back through refresh(), so nothing is updated by hand here.
    m_collections = new CollectionListColumn(dark,
        {.onSelect =
                [this](const QString& id) {
                    launch(m_container.read(backgroundLibraryProvider).selectCollection(id),
                        QStringLiteral("picker.select"));
                },
            .onCreate = [this] { showCreateCollection(this, m_container); },
            .onRename
            = [this](const ImageCollection& c) { showRenameCollection(this, m_container, c); },
            .onDelete
            = [this](
                  const ImageCollection& c) { showConfirmDeleteCollection(this, m_container, c); }},
        columns);
    m_collections->setFixedWidth(220);
    columnsLayout->addWidget(m_collections);
    columnsLayout->addWidget(line(columns, dark, true));

    // Starts without a parent because it is handed to the ImageDropZone below, which takes its
    // place in the columns layout.
    auto* right = new QWidget();
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(16, 10, 6, 0);
    rightLayout->setSpacing(8);
    auto* titleRow = new QHBoxLayout();
    m_title = new QLabel(right);
    TextScale::applyStyle(m_title,
        AppTypography::label(
            {.fontSize = 15, .fontWeight = 700, .color = dark ? slate200 : slate800}));
    titleRow->addWidget(m_title, 1);
    m_upload = makeButton(ButtonVariant::text, QStringLiteral("Upload"), right);
    m_upload->setObjectName(QStringLiteral("pickerUpload"));
    m_upload->setIcon(tintedMediaIcon(QString::fromLatin1(kAddIcon), 16, dark ? skyLight : sky));
    setButtonFixedHeight(m_upload, 34);
    m_upload->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_uploadSpinner = new ButtonSpinner(m_upload, 14, dark ? skyLight : sky);
    connect(m_upload, &QPushButton::clicked, this, &BackgroundPickerDialog::pickAndUpload);
    titleRow->addWidget(m_upload);
    rightLayout->addLayout(titleRow);
    m_gridStack = new QStackedWidget(right);
    // Taps change only the dialog's selection; the choice is reported when the Use button is
    // clicked.
    m_grid = new LibraryGridView(container, 180,
        {.onTap =
                [this](const LibraryTile& tile) {
                    if (tile.kind == LibraryTile::Kind::image)
                        selectImage(tile.image);
                    else
                        selectVideo(tile.video);
                },
            .onDoubleTap =
                [this](const LibraryTile& tile) {
                    if (tile.kind == LibraryTile::Kind::image)
                        selectImage(tile.image);
                    else
                        selectVideo(tile.video);
                },
            .onDelete =
                [this](const LibraryTile& tile) {
                    // Local videos are not deleted from this dialog, so the request is ignored for
                    // them.
                    if (tile.kind == LibraryTile::Kind::image)
                        confirmDeleteImage(tile.image);
                },
            .tooltip =
                [](const LibraryTile& tile) {
                    return tile.kind == LibraryTile::Kind::video
                        ? tile.video.displayName + QStringLiteral(" (video on this device)")
                        : QString();
                }},
        m_gridStack);
    m_message = new QLabel(m_gridStack);
    m_message->setObjectName(QStringLiteral("pickerMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    TextScale::applyStyle(
        m_message, AppTypography::body({.fontSize = 14, .color = dark ? slate400 : slate500}));
    // The page order matters here as well: refresh() shows the grid as index 0 and the message as
    // index 1.
    m_gridStack->addWidget(m_grid);
    m_gridStack->addWidget(m_message);
    m_gridSpinner
        = makeCentredSpinner(QStringLiteral("pickerGridSpinner"), 32, sky, 3, m_gridStack);
    m_gridStack->addWidget(m_gridSpinner);
    rightLayout->addWidget(m_gridStack, 1);
    m_dropZone = new ImageDropZone(
        right, [this](QList<DroppedFile> files) { handleDropped(std::move(files)); }, columns);
    columnsLayout->addWidget(m_dropZone, 1);
    m_body->addWidget(columns);
    m_bodySpinner = makeCentredSpinner(QStringLiteral("pickerBodySpinner"), 32, sky, 3, m_body);
    m_body->addWidget(m_bodySpinner);
    layout->addWidget(m_body, 1);
    layout->addWidget(line(box, dark, false));

    // Footer.
    auto* footer = new QWidget(box);
    footer->setFixedHeight(60);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(4, 0, 16, 0);
    footerLayout->setSpacing(8);
    m_footer = new MediaStorageFooter(dark, false, footer);
    m_footer->format = &BackgroundPickerDialog::formatBytes;
    footerLayout->addWidget(m_footer, 1);
    auto* cancelButton = makeButton(ButtonVariant::text, QStringLiteral("Cancel"), footer);
    cancelButton->setObjectName(QStringLiteral("pickerCancel"));
    setButtonFixedHeight(cancelButton, 36);
    cancelButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(cancelButton, &QPushButton::clicked, this, &BackgroundPickerDialog::cancel);
    footerLayout->addWidget(cancelButton);
    m_use = makeButton(ButtonVariant::filled, QStringLiteral("Use as background"), footer);
    m_use->setObjectName(QStringLiteral("pickerUse"));
    m_use->setMinimumSize(120, 36);
    setButtonFixedHeight(m_use, 36);
    m_use->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_use, &QPushButton::clicked, this, &BackgroundPickerDialog::confirm);
    footerLayout->addWidget(m_use);
    layout->addWidget(footer);

    // Only a library change can bring new images, so this subscription alone also prefetches.
    // finish() drops all three subscriptions, after which the providers no longer trigger a
    // refresh.
    m_subs.push_back(m_container.listen(backgroundLibraryProvider, this, [this] {
        refresh();
        prefetchActive();
    }));
    m_subs.push_back(m_container.listen(mediaLibraryProvider, this, [this] { refresh(); }));
    m_subs.push_back(m_container.listen(authNotifierProvider, this, [this] { refresh(); }));
    refresh();
}

BackgroundPickerDialog::~BackgroundPickerDialog() = default;

// Formats a byte count in binary units: whole bytes and KB, one decimal for MB, two for GB. For
// example 2048 gives "2 KB", 1572864 gives "1.5 MB" and 1610612736 gives "1.50 GB". The unit is
// chosen before rounding, so 1048575 reads "1024 KB" rather than "1.0 MB".
QString BackgroundPickerDialog::formatBytes(qint64 n)
{
    if (n < 1024)
        return QStringLiteral("%1 B").arg(n);
    if (n < 1048576)
        return QStringLiteral("%1 KB").arg(double(n) / 1024.0, 0, 'f', 0);
    if (n >= 1073741824)
        return QStringLiteral("%1 GB").arg(double(n) / 1073741824.0, 0, 'f', 2);
    return QStringLiteral("%1 MB").arg(double(n) / 1048576.0, 0, 'f', 1);
}

// Fits the content height to the window, leaving kWindowMargin above and below, with kMaxHeight as
// the ceiling and 200 as the floor. open() calls it once after showing the dialog, and
// resizeEvent() calls it on later size changes.
void BackgroundPickerDialog::sizeCard()
{
    QWidget* window = parentWidget();
    if (!window)
        return;
    const int height = std::min(kMaxHeight, window->height() - 2 * kWindowMargin);
    // The minimum height is compared too, because a matching current height may come from the
    // layout rather than from an earlier setFixedHeight(). The card is repositioned after its
    // height changes, since its place depends on its size.
    if (m_content->height() != height || m_content->minimumHeight() != height) {
        m_content->setFixedHeight(std::max(200, height));
        reposition();
    }
}

void BackgroundPickerDialog::resizeEvent(QResizeEvent* event)
{
    ScrimCard::resizeEvent(event);
    sizeCard();
}

// Redraws the dialog from the providers and its own fields, and can be called at any time before
// finish(). It works from the outside in and returns at the first part that is not ready: library
// loading, library failed, images loading, then tiles or a message.
void BackgroundPickerDialog::refresh()
{
    const auto& signedIn = m_container.read(authNotifierProvider).state().user;
    // Signed out, the footer gets 0 bytes used against a limit of 1, so the limit passed in that
    // case is not zero.
    m_footer->setFigures(signedIn ? signedIn->imageStorageUsedBytes : 0,
        signedIn ? signedIn->imageStorageLimitBytes : 1);
    // Set before the early returns, so the button follows the selection even while the library is
    // loading or has failed.
    m_use->setEnabled(m_image || m_video);
    const AsyncValue<BackgroundLibraryState>& library
        = m_container.read(backgroundLibraryProvider).state();
    if (library.isLoading()) {
        m_body->setCurrentWidget(m_bodySpinner);
        return;
    }
    if (library.hasError()) {
        m_bodyMessage->setText(
            QStringLiteral("Couldn't load library: ") + describeException(library.error()));
        m_body->setCurrentIndex(0);
        return;
    }
    m_body->setCurrentIndex(1);
    // value() is read only here, after the loading and error cases have returned.
    const BackgroundLibraryState& state = library.value();
    m_collections->setState(state);
    const auto active = state.activeCollection();
    // True only for an existing collection that is not a system one. It decides whether uploading,
    // dropping and deleting images are offered.
    const bool user = active && !active->isSystem;
    m_title->setText(active ? active->name : QStringLiteral("—"));
    m_upload->setVisible(user);
    m_upload->setEnabled(!m_uploading);
    m_upload->setText(m_uploading ? QStringLiteral("Uploading…") : QStringLiteral("Upload"));
    m_uploadSpinner->setSpinning(m_uploading);
    m_dropZone->setDropEnabled(user);
    m_dropZone->setBusyText(m_uploadLabel);
    // Returns before the tiles are rebuilt, so the grid model keeps its previous tiles behind the
    // spinner until the new images arrive.
    if (state.loadingImages) {
        m_gridStack->setCurrentWidget(m_gridSpinner);
        return;
    }
    QList<LibraryTile> tiles;
    // Null when the media library has no value. The videos are then left out and the images are
    // still shown.
    const auto* local = m_container.read(mediaLibraryProvider).state().valueOrNull();
    if (local) {
        for (const MediaItem& item : local->items) {
            if (item.type != MediaType::video)
                continue;
            // A video without a collection appears under every collection. One with a collection
            // appears only under that one: with collectionId "a" it is skipped while "b" is
            // active, and also when no collection is active.
            if (item.collectionId && (!active || *item.collectionId != active->id))
                continue;
            LibraryTile tile;
            tile.kind = LibraryTile::Kind::video;
            tile.video = item;
            // Selection is matched by id, because the items are read afresh from the providers on
            // each refresh while m_video is a copy made at the time of the tap.
            tile.selected = m_video && m_video->id == item.id;
            tiles.append(tile);
        }
    }
    // Images are appended after the videos, so local videos come first in the grid.
    for (const BackgroundImage& image : state.images) {
        LibraryTile tile;
        tile.image = image;
        tile.selected = m_image && m_image->id == image.id;
        tile.canDelete = user;
        tiles.append(tile);
    }
    m_grid->gridModel()->setTiles(tiles);
    if (!tiles.isEmpty()) {
        m_gridStack->setCurrentIndex(0);
        return;
    }
    // Reached only when there are neither videos nor images to show. The upload hint appears just
    // for user collections, where the Upload button is visible and dropping is enabled.
    if (!active)
        m_message->setText(QStringLiteral("No images"));
    else if (active->isSystem)
        m_message->setText(QStringLiteral("No system defaults yet"));
    else
        m_message->setText(QStringLiteral(
            "Drag and drop images here\nor tap Upload above\n\nJPG, PNG, WebP up to 10MB"));
    m_gridStack->setCurrentIndex(1);
}

// Asks the image loader to fetch the library's current images ahead of use. Runs after opening and
// on each library change; m_warmed makes the repeats cheap, since each image is requested once per
// dialog.
void BackgroundPickerDialog::prefetchActive()
{
    if (m_done)
        return;
    const auto* value = m_container.read(backgroundLibraryProvider).state().valueOrNull();
    if (!value)
        return;
    NetworkImageLoader& images = m_container.read(networkImageLoaderProvider);
    for (const BackgroundImage& image : value->images) {
        if (!image.url || image.url->isEmpty())
            continue;
        // The key is the URL without its query, so "a.jpg?s=1" and "a.jpg?s=2" both give "a.jpg"
        // and count as one image. The full URL is still what gets loaded.
        const QString key = image.url->section(QLatin1Char('?'), 0, 0);
        if (m_warmed.contains(key))
            continue;
        m_warmed.insert(key);
        images.loadAhead(*image.url, key);
    }
}

// Selecting an image clears the selected video, and selectVideo() does the reverse, which keeps at
// most one of the two set. refresh() comes last: it replaces the grid's tiles, and the reference
// passed in may point into one of them.
void BackgroundPickerDialog::selectImage(const BackgroundImage& image)
{
    m_image = image;
    m_video.reset();
    // Does not consult m_warmed, so the chosen image is requested even if prefetchActive() has
    // already asked for it. The key is built the same way in both places and must stay so.
    if (image.url && !image.url->isEmpty())
        m_container.read(networkImageLoaderProvider)
            .loadAhead(*image.url, image.url->section(QLatin1Char('?'), 0, 0));
    refresh();
}

void BackgroundPickerDialog::selectVideo(const MediaItem& item)
{
    m_video = item;
    m_image.reset();
    refresh();
}

// Turns the selection into a PickedBackground and finishes. With nothing selected it does nothing
// and the dialog stays open.
void BackgroundPickerDialog::confirm()
{
    const auto* local = m_container.read(mediaLibraryProvider).state().valueOrNull();
    // A video is stored relative to the media folder, so it can be used only when that folder is
    // known. For example folder "/media" and relPath "b/c.mp4" give "/media/b/c.mp4". The poster
    // path is passed on as it is.
    if (m_video && local && local->folderPath) {
        PickedBackground picked;
        picked.kind = PickedBackground::Kind::video;
        picked.path = QDir(*local->folderPath).filePath(m_video->relPath);
        picked.posterPath = m_video->posterPath;
        picked.dimPct = m_video->dimPct;
        finish(picked);
        return;
    }
    if (m_image) {
        PickedBackground picked;
        picked.kind = PickedBackground::Kind::image;
        picked.path = m_image->url.value_or(QString());
        const auto* value = m_container.read(backgroundLibraryProvider).state().valueOrNull();
        const auto active = value ? value->activeCollection() : std::nullopt;
        const std::optional<QString> fit = active ? active->defaultFitMode : std::nullopt;
        // An empty optional equals neither string, so without an active collection or a default
        // mode, or with another mode name, picked.fit keeps its own default.
        if (fit == u"fit")
            picked.fit = BgFitMode::fit;
        else if (fit == u"fill")
            picked.fit = BgFitMode::fill;
        finish(picked);
    }
}

void BackgroundPickerDialog::cancel()
{
    finish(std::nullopt);
}

// The single way out of the dialog. m_done makes a second call harmless, for instance a click on
// Cancel after the choice was reported, so onDone runs at most once.
void BackgroundPickerDialog::finish(std::optional<PickedBackground> picked)
{
    if (m_done)
        return;
    m_done = true;
    // The subscriptions go first, so provider changes caused by the callback cannot refresh a
    // dialog that is on its way out.
    m_subs.clear();
    leaveWindow();
    // The callback is moved into a local and called last, when the dialog has already left the
    // window. deleteLater() only schedules the deletion for the event loop, so the object still
    // exists while the callback runs.
    const auto onDone = std::move(m_onDone);
    deleteLater();
    if (onDone)
        onDone(std::move(picked));
}

// Uploads dropped files to the active collection. In a mixed drop the files that do not look like
// images are left out without a message: two pictures and a text file upload the two pictures. The
// error appears only when no image remains.
void BackgroundPickerDialog::handleDropped(QList<DroppedFile> files)
{
    const auto* value = m_container.read(backgroundLibraryProvider).state().valueOrNull();
    const auto active = value ? value->activeCollection() : std::nullopt;
    if (!active)
        return;
    if (active->isSystem) {
        AppNotification::error(
            this, QStringLiteral("System collection is read-only — pick a user collection"));
        return;
    }
    QList<DroppedFile> images;
    for (const DroppedFile& file : files)
        if (looksLikeImage(file.name, file.mimeType))
            images.append(file);
    if (images.isEmpty()) {
        AppNotification::error(this, QStringLiteral("Only JPG, PNG, WebP files are accepted"));
        return;
    }
    launch(uploadFiles(active->id, images), QStringLiteral("picker.upload"));
}

void BackgroundPickerDialog::pickAndUpload()
{
    const auto* value = m_container.read(backgroundLibraryProvider).state().valueOrNull();
    const auto active = value ? value->activeCollection() : std::nullopt;
    // Checked again at click time, because the button shows the state of the last refresh. A
    // second picker upload cannot start while one is running.
    if (m_uploading || !active || active->isSystem)
        return;
    launch(pickFlow(active->id), QStringLiteral("picker.pick"));
}

// Takes the id by value, since the caller's copy is gone once this coroutine suspends. The file
// goes to the collection that was active at the click, even if the user selects another while the
// picker is open.
QCoro::Task<void> BackgroundPickerDialog::pickFlow(QString collectionId)
{
    QPointer<BackgroundPickerDialog> self(this);
    const ImagePicker picker = m_container.read(imagePickerProvider);
    const std::optional<DroppedFile> file = co_await picker(this);
    // The dialog may have been closed while the picker was open. Both checks are needed: self
    // turns null only on deletion, while m_done is already set between finish() and the deferred
    // deletion.
    if (!file || !self || self->m_done)
        co_return;
    QList<DroppedFile> picked;
    picked.append(*file);
    co_await self->uploadFiles(collectionId, std::move(picked));
}

QCoro::Task<void> BackgroundPickerDialog::uploadFiles(
    QString collectionId, QList<DroppedFile> files)
{
    // Lends the host the addresses of m_uploading and m_uploadLabel plus a callback to refresh(),
    // which turns those two fields into the button text, the spinner and the drop zone's busy
    // text.
    UploadHost host
        = busyUploadHost(this, &m_uploading, &m_uploadLabel, m_dropZone, [this] { refresh(); });
    co_await uploadImageFiles(m_container, std::move(host), collectionId, std::move(files));
}

// Asks first, then deletes through the library notifier. The image is captured by value because
// the prompt is answered later, when the tile it came from may have been replaced.
void BackgroundPickerDialog::confirmDeleteImage(const BackgroundImage& image)
{
    QPointer<BackgroundPickerDialog> self(this);
    MediaPromptDialog::open(this,
        {.title = QStringLiteral("Delete image?"),
            .message = QStringLiteral("This image will be removed from the collection."),
            .confirmLabel = QStringLiteral("Delete"),
            .destructive = true,
            .onDone = [self, image](std::optional<QString> answer) {
                // An empty answer means the prompt was not confirmed.
                if (!answer || !self)
                    return;
                // The coroutine takes the dialog and image as parameters and captures nothing.
                // Parameters are copied into the coroutine's frame, whereas captures would live in
                // this temporary lambda, which is destroyed while the deletion may still be
                // pending.
                launch(
                    [](QPointer<BackgroundPickerDialog> dialog,
                        BackgroundImage image) -> QCoro::Task<void> {
                        try {
                            co_await dialog->m_container.read(backgroundLibraryProvider)
                                .deleteImage(image);
                            // The deletion goes on if the dialog is closed meanwhile, so the
                            // pointer must be tested again after the wait before any member is
                            // touched.
                            if (!dialog)
                                co_return;
                            // Drops the selection if it was the deleted image, so it can no longer
                            // be confirmed. This precedes refresh(), which then disables the Use
                            // button.
                            if (dialog->m_image && dialog->m_image->id == image.id)
                                dialog->m_image.reset();
                            dialog->refresh();
                            AppNotification::success(dialog, QStringLiteral("Image deleted"));
                        } catch (...) {
                            // The failure may also arrive after the dialog is gone, in which case
                            // there is no widget to show it on and it is dropped.
                            if (dialog)
                                AppNotification::error(dialog, QStringLiteral("Delete failed"));
                        }
                    }(self, image),
                    QStringLiteral("picker.deleteImage"));
            }});
}
