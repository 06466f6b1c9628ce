/*
 * Builds the media tab's body and keeps it in step with the providers: changes of the library, the
 * local videos, the sign-in, the stage and the column split end in refresh() or relayoutColumns(),
 * which read the state afresh. User actions go the other way: taps, searches, uploads, drops,
 * renames and deletes reach the notifiers, the repository or the stage, largely through coroutines
 * started with launch(). The panel's own state (query, selection, busy flags) is set first and
 * shown by a refresh() after it. A coroutine may outlive the panel, so the flows hold a QPointer
 * and test it after waiting.
 */
#include "media_panel.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/bottom_tabs_provider.h"
#include "core/services/api_exception.h"
#include "core/services/network_image_loader.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/app_spinner.h"
#include "core/ui/elided_label.h"
#include "core/ui/icon_assets.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/panel_parts.h"
#include "core/ui/resize_grips.h"
#include "core/ui/text_editing_controller.h"
#include "core/ui/text_scale.h"
#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/media/data/background_library_repository.h"
#include "features/media/data/media_repository.h"
#include "features/media/providers/background_library.h"
#include "features/media/providers/library_split.h"
#include "features/media/providers/media_library.h"
#include "features/media/providers/media_providers.h"
#include "features/media/services/media_poster.h"
#include "features/media/widgets/collection_list_column.h"
#include "features/media/widgets/media_icons.h"
#include "features/media/widgets/media_prompt_dialog.h"
#include "features/media/widgets/media_uploads.h"
#include "features/stage/providers/stage_controller.h"

#include <QDebug>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

using namespace AppColors;

namespace {

QLabel* centredMessage(QWidget* parent, bool isDark)
{
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    TextScale::applyStyle(
        label, AppTypography::body({.fontSize = 14, .color = isDark ? slate400 : slate500}));
    return label;
}

// One pixel thick along the fixed side; the layout that holds the line stretches the other side.
QWidget* dividerLine(QWidget* parent, bool isDark, bool vertical = false)
{
    auto* line = new QWidget(parent);
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    // A plain child widget does not paint its palette's window colour by itself; without this the
    // line would stay invisible.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(isDark ? slate700 : slate200));
    line->setPalette(palette);
    return line;
}

} // namespace

// The format member starts out as MediaPanel::formatBytes, and figuresText() calls it for both
// figures, so used and limit read in the same style.
MediaStorageFooter::MediaStorageFooter(bool isDark, bool showHint, QWidget* parent)
    : QWidget(parent)
    , format(&MediaPanel::formatBytes)
    , m_isDark(isDark)
    , m_showHint(showHint)
{
    setObjectName(QStringLiteral("mediaStorageFooter"));
    setFixedHeight(MediaPanel::kFooterHeight);
}

// refresh() calls this after each provider change, mostly with the same numbers, so equal figures
// return before a repaint is asked for.
void MediaStorageFooter::setFigures(qint64 usedBytes, qint64 limitBytes)
{
    if (usedBytes == m_used && limitBytes == m_limit)
        return;
    m_used = usedBytes;
    m_limit = limitBytes;
    update();
}

// The share of the storage used, as 0 to 1. A limit below 1 gives 0 and avoids a division by zero;
// use beyond the limit stays at 1, so the bar cannot grow out of its track. 50 MB of 200 MB gives
// 0.25, which is 30 of the track's 120 px.
double MediaStorageFooter::fraction() const
{
    if (m_limit < 1)
        return 0;
    return std::clamp(double(m_used) / double(m_limit), 0.0, 1.0);
}

// The bar turns red strictly above nine tenths: 90 of 100 is still sky, 91 of 100 is red.
QRgb MediaStorageFooter::barColor() const
{
    return fraction() > 0.9 ? red : sky;
}

QString MediaStorageFooter::figuresText() const
{
    return format(m_used) + QStringLiteral(" of ") + format(m_limit);
}

// Everything is drawn by hand from the left: the track, the filled part over it, the figures, and
// the hint at the right edge. The hint is measured before the figures are placed, because they get
// what it leaves.
void MediaStorageFooter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(16, height() / 2.0 - 3, 120, 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(m_isDark ? slate700 : slate200));
    painter.drawRoundedRect(track, 3, 3);
    if (fraction() > 0) {
        painter.setBrush(QColor::fromRgba(barColor()));
        painter.drawRoundedRect(
            QRectF(track.topLeft(), QSizeF(track.width() * fraction(), 6)), 3, 3);
    }
    // Painted text gets no style from a label, so the text scale has to be applied to the font
    // here.
    const double scale = TextScale::scaleFor(this);
    const QFont font = AppTypography::caption({.fontSize = 12}).toFont(scale);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(m_isDark ? slate400 : slate500));
    const QString hint
        = m_showHint ? QStringLiteral("Tap = Preview · Double-tap = Live") : QString();
    const int hintWidth = QFontMetrics(font).horizontalAdvance(hint);
    // The 26 is the 10 px gap after the track plus 16 px before the hint; the last 16 is the right
    // margin. At a width of 600 with a 200 px hint the figures get 600 - 136 - 26 - 200 - 16 = 222
    // px, from 146 to 368, and the hint starts at 384. A footer too narrow for both gives 0 rather
    // than a negative width, and the text is elided to what there is.
    const QRectF figures(track.right() + 10, 0,
        std::max(0.0, width() - track.right() - 26 - hintWidth - 16), height());
    painter.drawText(figures, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetrics(font).elidedText(figuresText(), Qt::ElideRight, int(figures.width())));
    if (m_showHint)
        painter.drawText(QRectF(width() - 16 - hintWidth, 0, hintWidth, height()),
            Qt::AlignVCenter | Qt::AlignRight, hint);
}

// The order matters: the search timer and the widgets must exist before watchProviders()
// subscribes, since its callbacks run refresh(), which touches nearly all of them. The refresh()
// after that shows the state the providers already hold.
MediaPanel::MediaPanel(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("mediaPanel"));
    // The callback reads m_pendingSearch when the timer fires, not when it was started, so it
    // searches for the last text typed. The timer comes from the clock provider, so it runs on the
    // program's clock.
    m_searchDelay = container.read(clockProvider).createTimer(TimerMode::singleShot, [this] {
        launch(searchFlow(m_pendingSearch), QStringLiteral("media.search"));
    });
    buildBody();
    watchProviders();
    refresh();
    QPointer<MediaPanel> self(this);
    // Put off until the event loop runs again, because a panel is not yet visible inside its
    // constructor and prefetchActive() does nothing for a hidden one.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        if (self->m_container.read(bottomTabsProvider).state() == BottomTab::media)
            self->prefetchActive();
        launch(self->m_container.read(mediaLibraryProvider).ensurePosters(),
            QStringLiteral("media.posters"));
    });
}

// The pages of the body stack are added in the order message (0), body (1), spinner (2). refresh()
// shows the body by the index 1 and paintEvent() compares with it, so another page must not be put
// before it.
void MediaPanel::buildBody()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bodyStack = new QStackedWidget(this);
    outer->addWidget(m_bodyStack);
    m_bodyMessage = centredMessage(m_bodyStack, m_isDark);
    m_bodyMessage->setObjectName(QStringLiteral("mediaBodyMessage"));
    m_bodyStack->addWidget(m_bodyMessage);

    auto* body = new QWidget(m_bodyStack);
    m_bodyStack->addWidget(body);
    m_bodySpinner = makeCentredSpinner(QStringLiteral("mediaBodySpinner"), 32, sky, 3, m_bodyStack);
    m_bodyStack->addWidget(m_bodySpinner);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    bodyLayout->addLayout(row, 1);
    bodyLayout->addWidget(dividerLine(body, m_isDark));
    m_footer = new MediaStorageFooter(m_isDark, true, body);
    bodyLayout->addWidget(m_footer);

    // The columns are added from left to right: albums, grip, library. Only the library has a
    // stretch factor, so it takes the width that the fixed album column and the grip leave.
    row->addWidget(buildCollectionColumn(body));

    // The grip keeps no position of its own for the panel: each drag step goes to dragGrip(), and
    // the release to endGripDrag(), which stores the result.
    m_grip = new ColumnSplitGrip({.isDark = m_isDark,
                                     .onDrag = [this](double delta) { dragGrip(delta); },
                                     .onEnd = [this] { endGripDrag(); },
                                     .showLine = true},
        body);
    row->addWidget(m_grip);

    row->addWidget(buildLibraryColumn(body), 1);
}

// The album list under its heading, in a wrapper whose width relayoutColumns() fixes. The heading
// has no background of its own: paintEvent() paints the strip behind it, using this wrapper's
// width and kSubheaderHeight, so both must keep that height.
QWidget* MediaPanel::buildCollectionColumn(QWidget* body)
{
    m_collectionWrap = new QWidget(body);
    auto* collectionLayout = new QVBoxLayout(m_collectionWrap);
    collectionLayout->setContentsMargins(0, 0, 0, 0);
    collectionLayout->setSpacing(0);
    auto* albums = new QLabel(QStringLiteral("Albums"), m_collectionWrap);
    albums->setFixedHeight(kSubheaderHeight);
    albums->setContentsMargins(14, 0, 8, 0);
    TextScale::applyStyle(albums,
        AppTypography::label(
            {.fontSize = 14, .fontWeight = 700, .color = m_isDark ? slate200 : slate800}));
    collectionLayout->addWidget(albums);
    m_collections = new CollectionListColumn(m_isDark,
        {.onSelect =
                [this](const QString& id) {
                    // Selecting changes nothing in the widgets here; the new state comes back
                    // through the listener on the library provider.
                    launch(m_container.read(backgroundLibraryProvider).selectCollection(id),
                        QStringLiteral("media.select"));
                },
            .onCreate = [this] { showCreateCollection(this, m_container); },
            .onRename
            = [this](const ImageCollection& c) { showRenameCollection(this, m_container, c); },
            .onDelete
            = [this](
                  const ImageCollection& c) { showConfirmDeleteCollection(this, m_container, c); }},
        m_collectionWrap);
    collectionLayout->addWidget(m_collections, 1);
    return m_collectionWrap;
}

// The content stack holds the collection's grid as page 0 and the search results as page 1.
// refresh() picks the page by these numbers, depending on whether there is a query.
QWidget* MediaPanel::buildLibraryColumn(QWidget* body)
{
    auto* library = new QWidget(body);
    auto* libraryLayout = new QVBoxLayout(library);
    libraryLayout->setContentsMargins(0, 0, 0, 0);
    libraryLayout->setSpacing(0);
    libraryLayout->addWidget(buildLibrarySubheader(library));

    m_contentStack = new QStackedWidget(library);
    libraryLayout->addWidget(m_contentStack, 1);
    m_contentStack->addWidget(buildGridArea());
    m_contentStack->addWidget(buildSearchArea());
    return library;
}

// The upload button and the lock line share one place: refresh() shows the button for a user
// collection, the line for a system one, and neither when no collection is active. The refresh
// button needs an active collection of either sort.
QWidget* MediaPanel::buildLibrarySubheader(QWidget* library)
{
    auto* subheader = new QWidget(library);
    subheader->setFixedHeight(kSubheaderHeight);
    auto* subLayout = new QHBoxLayout(subheader);
    subLayout->setContentsMargins(10, 5, 10, 5);
    subLayout->setSpacing(0);
    subLayout->addWidget(buildSearchField(subheader), 1);
    subLayout->addSpacing(10);
    m_upload = makeButton(ButtonVariant::text, QStringLiteral("Upload"), subheader);
    m_upload->setObjectName(QStringLiteral("mediaUpload"));
    AppTooltip::attach(m_upload, QStringLiteral("Upload image — JPG, PNG, WebP up to 10MB"));
    m_upload->setIcon(
        tintedMediaIcon(QString::fromLatin1(IconAssets::kUpload), 16, m_isDark ? skyLight : sky));
    setButtonFixedHeight(m_upload, 34);
    m_upload->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The spinner belongs to the button; refresh() turns it on and off with m_uploading, together
    // with the button's text and enabled state.
    m_uploadSpinner = new ButtonSpinner(m_upload, 14, m_isDark ? skyLight : sky);
    connect(m_upload, &QPushButton::clicked, this, &MediaPanel::pickAndUpload);
    subLayout->addWidget(m_upload);
    // Cut with an ellipsis, not mid-word, when the column is narrow; the whole line shows as
    // its tooltip.
    m_lock = new ElidedLabel(
        QStringLiteral("System set · Create a collection to upload your own"), subheader);
    AppTooltip::attach(m_lock, m_lock->text());
    m_lock->setObjectName(QStringLiteral("mediaLock"));
    m_lock->setMinimumWidth(40);
    // With the Ignored policy the long sentence does not ask for its full width, so it cannot push
    // the column wider; the minimum above keeps a little of it visible.
    m_lock->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    TextScale::applyStyle(
        m_lock, AppTypography::caption({.fontSize = 12, .color = m_isDark ? slate400 : slate500}));
    subLayout->addWidget(m_lock, 1);
    subLayout->addStretch();
    m_refresh = new QToolButton(subheader);
    m_refresh->setObjectName(QStringLiteral("mediaRefresh"));
    AppTooltip::attach(m_refresh, QStringLiteral("Refresh thumbnails"));
    m_refresh->setIcon(tintedMediaIcon(
        QString::fromLatin1(IconAssets::kRefresh), 18, m_isDark ? slate400 : slate500));
    m_refresh->setAutoRaise(true);
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refresh->setFixedSize(34, 34);
    m_refreshSpinner = new ButtonSpinner(m_refresh, 16, m_isDark ? skyLight : sky);
    connect(m_refresh, &QToolButton::clicked, this, &MediaPanel::refreshActive);
    subLayout->addWidget(m_refresh);
    return subheader;
}

// The controller and the clear button are made first because the input takes both when it is
// constructed.
OrlindeInput* MediaPanel::buildSearchField(QWidget* subheader)
{
    m_searchText = new TextEditingController(QString(), this);
    m_clearSearch = new QToolButton(subheader);
    m_clearSearch->setObjectName(QStringLiteral("clearSearch"));
    AppTooltip::attach(m_clearSearch, QStringLiteral("Clear search"));
    m_clearSearch->setIcon(tintedMediaIcon(
        QString::fromLatin1(IconAssets::kClose), 14, m_isDark ? slate400 : slate500));
    m_clearSearch->setAutoRaise(true);
    m_clearSearch->setCursor(Qt::PointingHandCursor);
    m_clearSearch->setVisible(false);
    // Emptying the text and resetting the search are two steps: the direct call drops the query
    // and its results without relying on the input to report a change made by code. Should it
    // report one as well, the second call merely clears again.
    connect(m_clearSearch, &QToolButton::clicked, this, [this] {
        m_searchText->setText(QString());
        onSearchChanged(QString());
    });
    m_search
        = new OrlindeInput({.hintText = QStringLiteral("Search all images by name"),
                               .controller = m_searchText,
                               .prefixIconAsset = QString::fromLatin1(IconAssets::kSearch),
                               .suffix = m_clearSearch,
                               .onChanged = [this](const QString& text) { onSearchChanged(text); }},
            subheader);
    m_search->setObjectName(QStringLiteral("mediaSearch"));
    m_search->setMaximumWidth(260);
    m_search->setFixedHeight(34);
    return m_search;
}

// The drop hint above the grid. The inner stack has the grid as page 0, the message as page 1 and
// the spinner as page 2; refresh() uses the first two by number.
QWidget* MediaPanel::buildGridArea()
{
    auto* gridArea = new QWidget(m_contentStack);
    auto* gridAreaLayout = new QVBoxLayout(gridArea);
    gridAreaLayout->setContentsMargins(0, 0, 0, 0);
    gridAreaLayout->setSpacing(0);
    gridAreaLayout->addWidget(buildDropHint(gridArea));
    // Made without a parent; adding it to the padding layout below hands it to gridPad.
    m_gridStack = new QStackedWidget();
    LibraryGridView::Actions gridActions;
    tileActions(gridActions, false);
    m_grid = new LibraryGridView(m_container, 200, std::move(gridActions), m_gridStack);
    m_message = centredMessage(m_gridStack, m_isDark);
    m_message->setObjectName(QStringLiteral("mediaGridMessage"));
    m_gridStack->addWidget(m_grid);
    m_gridStack->addWidget(m_message);
    m_gridSpinner = makeCentredSpinner(QStringLiteral("mediaGridSpinner"), 32, sky, 3, m_gridStack);
    m_gridStack->addWidget(m_gridSpinner);
    auto* gridPad = new QWidget();
    auto* padLayout = new QVBoxLayout(gridPad);
    padLayout->setContentsMargins(12, 10, 2, 0);
    padLayout->addWidget(m_gridStack);
    // The zone wraps the whole stack, not just the grid, so files can also be dropped on the
    // message of an empty collection. refresh() switches it on for user collections and off
    // otherwise.
    m_dropZone = new ImageDropZone(
        gridPad, [this](QList<DroppedFile> files) { handleDropped(std::move(files)); }, gridArea);
    gridAreaLayout->addWidget(m_dropZone, 1);
    return gridArea;
}

QWidget* MediaPanel::buildDropHint(QWidget* gridArea)
{
    m_dropHint = new QWidget(gridArea);
    m_dropHint->setObjectName(QStringLiteral("mediaDropHint"));
    auto* hintLayout = new QHBoxLayout(m_dropHint);
    hintLayout->setContentsMargins(12, 4, 12, 4);
    hintLayout->setSpacing(6);
    auto* icon
        = new AppIcon(QString::fromLatin1(IconAssets::kUpload), 14, m_isDark ? slate400 : slate500);
    hintLayout->addWidget(icon);
    auto* text = new QLabel(
        QStringLiteral("Drag images or videos here from your desktop or browser"), m_dropHint);
    // Ignored lets the column become narrower than this sentence; otherwise the text's width would
    // count towards the library column's minimum.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    TextScale::applyStyle(
        text, AppTypography::caption({.fontSize = 12, .color = m_isDark ? slate400 : slate500}));
    hintLayout->addWidget(text, 1);
    return m_dropHint;
}

// Built like the grid area, with the same page order (grid, message, spinner), but outside the
// drop zone and without rename and delete actions.
QWidget* MediaPanel::buildSearchArea()
{
    auto* searchArea = new QWidget(m_contentStack);
    auto* searchLayout = new QVBoxLayout(searchArea);
    searchLayout->setContentsMargins(12, 10, 2, 0);
    m_searchStack = new QStackedWidget(searchArea);
    LibraryGridView::Actions searchActions;
    tileActions(searchActions, true);
    m_searchGrid = new LibraryGridView(m_container, 200, std::move(searchActions), m_searchStack);
    m_searchGrid->setObjectName(QStringLiteral("mediaSearchGrid"));
    m_searchMessage = centredMessage(m_searchStack, m_isDark);
    m_searchMessage->setObjectName(QStringLiteral("mediaSearchMessage"));
    m_searchStack->addWidget(m_searchGrid);
    m_searchStack->addWidget(m_searchMessage);
    m_searchSpinner
        = makeCentredSpinner(QStringLiteral("mediaSearchSpinner"), 32, sky, 3, m_searchStack);
    m_searchStack->addWidget(m_searchSpinner);
    searchLayout->addWidget(m_searchStack);
    return searchArea;
}

// Each subscription is kept in m_subs. Most changes need a full refresh(); a changed split moves
// the columns and nothing else, and a tab change only starts the prefetch. The callbacks take no
// values and read the providers again, so they always act on the current state.
void MediaPanel::watchProviders()
{
    // The grid is brought up to date before its pictures are fetched ahead, and the fetching waits
    // until the media tab is the current one.
    m_subs.push_back(m_container.listen(backgroundLibraryProvider, this, [this] {
        refresh();
        if (m_container.read(bottomTabsProvider).state() == BottomTab::media)
            prefetchActive();
    }));
    m_subs.push_back(m_container.listen(mediaLibraryProvider, this, [this] { refresh(); }));
    // The storage figures in the footer come from the signed-in user, so they follow the sign-in
    // state.
    m_subs.push_back(m_container.listen(authNotifierProvider, this, [this] { refresh(); }));
    m_subs.push_back(m_container.listen(librarySplitProvider, this, [this] { relayoutColumns(); }));
    // A video tile is marked as selected when its path is the one on the preview side, which other
    // parts of the program may change through the stage as well.
    m_subs.push_back(m_container.listen(stageControllerProvider, this, [this] { refresh(); }));
    m_subs.push_back(m_container.listen(bottomTabsProvider, this, [this] {
        if (m_container.read(bottomTabsProvider).state() == BottomTab::media)
            prefetchActive();
    }));
}

MediaPanel::~MediaPanel() = default;

// Kilobytes are rounded to the nearest, but at least 1: 1 byte gives "1 KB", 1536 gives "2 KB" and
// 1048575 gives "1024 KB". From 1048576 on it is "1.00 MB" and up. Zero skips the kilobyte branch
// and reads "0.00 MB".
QString MediaPanel::formatBytes(qint64 bytes)
{
    // A few small pictures read "0.00 MB" in megabytes: under one, the figure is in kilobytes.
    if (bytes > 0 && bytes < 1048576)
        return QStringLiteral("%1 KB").arg(std::max<qint64>(1, (bytes + 512) / 1024));
    return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 2);
}

// Empty both while the library has no value and when it has one but no collection is active;
// callers treat the two alike.
std::optional<ImageCollection> MediaPanel::activeCollection() const
{
    const auto* value = m_container.read(backgroundLibraryProvider).state().valueOrNull();
    return value ? value->activeCollection() : std::nullopt;
}

// Joins the media folder and the item's relative path; with no library value or no folder the
// relative path is returned as it is. The stage is given this path and gridTiles() compares the
// preview with it to find the selected video, so both must go on using this one method.
QString MediaPanel::videoPath(const MediaItem& item) const
{
    const auto* local = m_container.read(mediaLibraryProvider).state().valueOrNull();
    if (!local || !local->folderPath)
        return item.relPath;
    return QDir(*local->folderPath).filePath(item.relPath);
}

// Fills in the callbacks for either grid. An image and a video take different routes: images go
// through imageTap(), which also sets the selection and the fit mode, while videos are presented
// on the stage directly.
void MediaPanel::tileActions(LibraryGridView::Actions& actions, bool search)
{
    actions.onTap = [this](const LibraryTile& tile) {
        if (tile.kind == LibraryTile::Kind::image)
            imageTap(tile.image, false);
        else
            m_container.read(stageControllerProvider)
                .present(StageSide::preview, StagedVideo {tile.videoPath});
    };
    // A double tap on an image puts it on the preview and the live side; a video goes to the live
    // side alone.
    actions.onDoubleTap = [this](const LibraryTile& tile) {
        if (tile.kind == LibraryTile::Kind::image)
            imageTap(tile.image, true);
        else
            m_container.read(stageControllerProvider)
                .present(StageSide::live, StagedVideo {tile.videoPath});
    };
    // Search results keep the rename and delete callbacks empty, in line with searchTiles(), which
    // leaves canRename and canDelete false.
    if (search)
        return;
    actions.onRename = [this](const LibraryTile& tile) {
        if (tile.kind == LibraryTile::Kind::image)
            renameImage(tile.image);
        else
            renameVideo(tile.video);
    };
    actions.onDelete = [this](const LibraryTile& tile) {
        if (tile.kind == LibraryTile::Kind::image)
            confirmDeleteImage(tile.image);
        else
            confirmDeleteVideo(tile.video);
    };
}

// The tiles of the active collection: its images in the library's order, then the local videos
// that belong here. Without a library value the list is empty, even if there are local videos.
QList<LibraryTile> MediaPanel::gridTiles() const
{
    QList<LibraryTile> tiles;
    const auto* value = m_container.read(backgroundLibraryProvider).state().valueOrNull();
    if (!value)
        return tiles;
    const auto active = value->activeCollection();
    // Images of a system collection can be neither renamed nor deleted; local videos can,
    // whichever collection is showing.
    const bool userCollection = active && !active->isSystem;
    for (const BackgroundImage& image : value->images) {
        LibraryTile tile;
        tile.image = image;
        tile.selected = m_selectedImageId == image.id;
        tile.canRename = userCollection;
        tile.canDelete = userCollection;
        tiles.append(tile);
    }
    const auto* local = m_container.read(mediaLibraryProvider).state().valueOrNull();
    const auto preview = m_container.read(stageControllerProvider).state().preview.video;
    if (local) {
        for (const MediaItem& item : local->items) {
            if (item.type != MediaType::video)
                continue;
            // A video filed in a collection appears in that one alone, an unfiled one everywhere.
            // With "a" active, videos of "a" and unfiled ones pass and those of "b" are skipped;
            // with no active collection just the unfiled ones remain.
            if (item.collectionId && (!active || *item.collectionId != active->id))
                continue;
            LibraryTile tile;
            tile.kind = LibraryTile::Kind::video;
            tile.video = item;
            tile.videoPath = videoPath(item);
            tile.selected = preview && *preview == tile.videoPath;
            tile.canRename = true;
            tile.canDelete = true;
            tiles.append(tile);
        }
    }
    return tiles;
}

// Two sources in one list: the images are those the repository's search returned and are not
// filtered again, the videos are matched here by a part of their display name, ignoring case.
// Videos of all collections are searched, so the collection test of gridTiles() is left out on
// purpose of the search.
QList<LibraryTile> MediaPanel::searchTiles() const
{
    QList<LibraryTile> tiles;
    for (const BackgroundImage& image : m_searchResults) {
        LibraryTile tile;
        tile.image = image;
        tile.selected = m_selectedImageId == image.id;
        tiles.append(tile);
    }
    const auto* local = m_container.read(mediaLibraryProvider).state().valueOrNull();
    const auto preview = m_container.read(stageControllerProvider).state().preview.video;
    if (local) {
        const QString query = m_query.toLower();
        for (const MediaItem& item : local->items) {
            if (item.type != MediaType::video || !item.displayName.toLower().contains(query))
                continue;
            LibraryTile tile;
            tile.kind = LibraryTile::Kind::video;
            tile.video = item;
            tile.videoPath = videoPath(item);
            tile.selected = preview && *preview == tile.videoPath;
            tiles.append(tile);
        }
    }
    return tiles;
}

// Brings every widget in line with the providers and the panel's own flags. It can be called at
// any time and any number of times, and it must be called after a change to a flag, since nothing
// else announces one. Loading and error return early, so the code after them can rely on a library
// value.
void MediaPanel::refresh()
{
    const AsyncValue<BackgroundLibraryState>& library
        = m_container.read(backgroundLibraryProvider).state();
    const auto& signedIn = m_container.read(authNotifierProvider).state().user;
    // Signed out, the figures are 0 of 1: the limit stays above zero and the bar stays empty.
    m_footer->setFigures(signedIn ? signedIn->imageStorageUsedBytes : 0,
        signedIn ? signedIn->imageStorageLimitBytes : 1);
    if (library.isLoading()) {
        m_bodyStack->setCurrentWidget(m_bodySpinner);
        return;
    }
    if (library.hasError()) {
        QString text;
        // The stored exception has to be thrown again to learn its type. ApiException comes first
        // for its own wording, then anything with a what(), and the last handler takes whatever is
        // not a std::exception, so nothing escapes into the provider's callback.
        try {
            std::rethrow_exception(library.error());
        } catch (const ApiException& error) {
            text = error.toString();
        } catch (const std::exception& error) {
            text = QString::fromUtf8(error.what());
        } catch (...) {
            text = QStringLiteral("unknown error");
        }
        m_bodyMessage->setText(QStringLiteral("Couldn't load library: ") + text);
        m_bodyStack->setCurrentWidget(m_bodyMessage);
        return;
    }
    m_bodyStack->setCurrentIndex(1);
    const BackgroundLibraryState& state = library.value();
    // Videos are counted per collection id, with the unfiled ones apart, so the album list can
    // take them into account next to the cloud images.
    CollectionListColumn::LocalVideos videos;
    if (const auto* local = m_container.read(mediaLibraryProvider).state().valueOrNull()) {
        for (const MediaItem& item : local->items) {
            if (item.type != MediaType::video)
                continue;
            if (item.collectionId)
                ++videos.byCollection[*item.collectionId];
            else
                ++videos.unfiled;
        }
    }
    m_collections->setState(state, videos);
    const auto active = state.activeCollection();
    const bool user = active && !active->isSystem;
    m_upload->setVisible(user);
    // The busy flags disable the buttons here, and the methods behind them test the same flags
    // again before starting.
    m_upload->setEnabled(!m_uploading);
    m_upload->setText(m_uploading ? QStringLiteral("Uploading…") : QStringLiteral("Upload"));
    m_uploadSpinner->setSpinning(m_uploading);
    m_lock->setVisible(active && active->isSystem);
    m_refresh->setVisible(bool(active));
    m_refresh->setEnabled(!m_refreshing);
    m_refreshSpinner->setSpinning(m_refreshing);
    m_dropHint->setVisible(user);
    m_dropZone->setDropEnabled(user);
    m_dropZone->setBusyText(m_uploadLabel);
    m_clearSearch->setVisible(!m_query.isEmpty());

    if (!m_query.isEmpty()) {
        m_contentStack->setCurrentIndex(1);
        // m_searching is already set during the typing delay, so the spinner shows from the first
        // letter on and results of an older query are not shown under the new one.
        if (m_searching) {
            m_searchStack->setCurrentWidget(m_searchSpinner);
        } else {
            const QList<LibraryTile> tiles = searchTiles();
            m_searchGrid->gridModel()->setTiles(tiles);
            if (tiles.isEmpty()) {
                m_searchMessage->setText(QStringLiteral("No images match \"%1\"").arg(m_query));
                m_searchStack->setCurrentIndex(1);
            } else {
                m_searchStack->setCurrentIndex(0);
            }
        }
    } else {
        m_contentStack->setCurrentIndex(0);
    }

    // The collection's grid is kept up to date even while the search page covers it, so clearing
    // the query shows it at once. Because this return comes after the search part, search results
    // also appear while a collection is still loading its images.
    if (state.loadingImages) {
        m_gridStack->setCurrentWidget(m_gridSpinner);
        return;
    }
    const QList<LibraryTile> tiles = gridTiles();
    // Set before the test for emptiness, so that an empty collection drops the old tiles too. An
    // equal list changes nothing in the model, which makes the frequent calls harmless to the
    // view.
    m_grid->gridModel()->setTiles(tiles);
    if (!tiles.isEmpty()) {
        m_gridStack->setCurrentIndex(0);
        return;
    }
    // The grid is empty here, and what the user can do about it depends on the collection: videos
    // only without one, nothing in a system one, images and videos in a user's own.
    if (!active)
        m_message->setText(
            QStringLiteral("Drag and drop videos here\n\nVideos are saved on this computer"));
    else if (active->isSystem)
        m_message->setText(QStringLiteral("No system defaults yet"));
    else
        m_message->setText(
            QStringLiteral("Drag and drop images or videos here\nor click Upload above\n\n"
                           "Images: JPG, PNG, WebP up to 10MB\nVideos: saved on this computer"));
    m_gridStack->setCurrentIndex(1);
}

// A running drag's ratio takes precedence over the stored one. With 1000 px available and a ratio
// of 0.3 the column is 300 px wide, if that leaves both columns their minimum.
int MediaPanel::collectionColumnWidth() const
{
    const int available = m_bodyStack->width() - ColumnSplitGrip::kThickness;
    const double ratio = m_dragRatio.value_or(m_container.read(librarySplitProvider).state());
    // Below 248 px the two bounds cross; the column then keeps its minimum.
    return int(
        std::max<double>(kMinColumn, std::min<double>(ratio * available, available - kMinColumn)));
}

void MediaPanel::relayoutColumns()
{
    m_collectionWrap->setFixedWidth(collectionColumnWidth());
}

// The delta is added to the width the column has now, which already contains the earlier steps of
// the same drag, so it must be the movement since the last call. From 300 of 1000 px a step of 20
// gives a ratio of 0.32. The ratio is held between 0.15 and 0.5 and stays in the panel until the
// release, so the provider is not written at each step.
void MediaPanel::dragGrip(double delta)
{
    // Before the first layout, or in a very narrow window, there may be no width left to divide
    // by.
    const int available = m_bodyStack->width() - ColumnSplitGrip::kThickness;
    if (available <= 0)
        return;
    m_dragRatio
        = panel_parts::clampTolerant((collectionColumnWidth() + delta) / available, 0.15, 0.5);
    relayoutColumns();
}

void MediaPanel::endGripDrag()
{
    // The exchange empties m_dragRatio before the provider is set, so the listener that set() may
    // trigger already works from the stored ratio. An end without a drag writes nothing.
    if (const auto ratio = std::exchange(m_dragRatio, std::nullopt))
        m_container.read(librarySplitProvider).set(*ratio);
    relayoutColumns();
}

// The split is stored as a share of the width, so the fixed pixel width has to be worked out again
// at each new size.
void MediaPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayoutColumns();
}

void MediaPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    relayoutColumns();
}

// The children are drawn over this background. The strip behind the "Albums" heading is painted
// only while the body page shows, or it would appear behind the spinner or the error message.
void MediaPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(m_isDark ? slate900 : white));
    if (m_bodyStack->currentIndex() == 1)
        painter.fillRect(QRect(0, 0, m_collectionWrap->width(), kSubheaderHeight),
            QColor::fromRgba(m_isDark ? slate800 : slate50));
}

// Asks for the full pictures of the active collection before they are tapped. Nothing happens for
// a hidden panel; the next call, from a tab or library change, tries again.
void MediaPanel::prefetchActive()
{
    if (!isVisible())
        return;
    const auto* value = m_container.read(backgroundLibraryProvider).state().valueOrNull();
    if (!value)
        return;
    NetworkImageLoader& images = m_container.read(networkImageLoaderProvider);
    for (const BackgroundImage& image : value->images) {
        if (!image.url || image.url->isEmpty())
            continue;
        // The key is the address up to the question mark, so the same picture under a changed
        // query string counts as one: "a.png?v=1" and "a.png?v=2" both give "a.png". The load
        // itself still uses the full address.
        const QString key = image.url->section(QLatin1Char('?'), 0, 0);
        if (m_prefetchedKeys.contains(key))
            continue;
        // Remembered before the load starts, so library changes that arrive in the meantime do not
        // ask for the same picture again.
        m_prefetchedKeys.insert(key);
        images.loadAhead(*image.url, key);
    }
}

// The image's own hint goes before that of its collection. A hint other than "fit" or "fill"
// leaves the setting alone, and an image with such a hint does not fall back to the collection's.
void MediaPanel::applyCollectionFitHint(const BackgroundImage& image)
{
    std::optional<QString> hint = image.defaultFitMode;
    if (!hint)
        if (const auto active = activeCollection())
            hint = active->defaultFitMode;
    if (!hint || (*hint != u"fit" && *hint != u"fill"))
        return;
    const BgFitMode mode = *hint == u"fit" ? BgFitMode::fit : BgFitMode::fill;
    DisplaySettingsNotifier& settings = m_container.read(displaySettingsNotifierProvider);
    // Without this test each tap would send a settings update even when nothing changes.
    if (settings.state().bgFitMode == mode)
        return;
    DisplaySettings next = settings.state();
    next.bgFitMode = mode;
    settings.update(next);
}

// The fit mode is set before the picture is presented, so that it does not first appear in the old
// one. An image without an address is still marked as selected but leaves the stage untouched.
void MediaPanel::imageTap(const BackgroundImage& image, bool live)
{
    m_selectedImageId = image.id;
    applyCollectionFitHint(image);
    if (image.url && !image.url->isEmpty()) {
        StageController& stage = m_container.read(stageControllerProvider);
        stage.present(StageSide::preview, StagedImage {*image.url});
        if (live)
            stage.present(StageSide::live, StagedImage {*image.url});
    }
    // The selection lives in the panel, not in a provider, so an image that changes nothing on the
    // stage would otherwise not get its mark.
    refresh();
}

// Runs at each change of the text. Stopping the timer first drops the search still waiting: with
// "ro" and then "rose" typed within the delay, only "rose" is sent. Text of blanks alone counts as
// empty and ends the search, which brings the collection's grid back.
void MediaPanel::onSearchChanged(const QString& text)
{
    const QString trimmed = text.trimmed();
    m_searchDelay->stop();
    if (trimmed.isEmpty()) {
        m_query.clear();
        m_searchResults.clear();
        m_searching = false;
    } else {
        // The query changes at once, not when the timer fires; searchFlow() compares with it to
        // recognise an answer that has become outdated.
        m_query = trimmed;
        m_searching = true;
        m_pendingSearch = trimmed;
        m_searchDelay->start(std::chrono::milliseconds(kSearchDelayMs));
    }
    refresh();
}

// The query is taken by value: the coroutine needs its own copy, as m_pendingSearch may change
// while it waits. A failed search is logged and goes on with no images, so matching local videos
// still show and the spinner ends.
QCoro::Task<void> MediaPanel::searchFlow(QString query)
{
    QPointer<MediaPanel> self(this);
    QList<BackgroundImage> found;
    try {
        found = co_await m_container.read(backgroundLibraryRepositoryProvider).searchImages(query);
    } catch (const std::exception& error) {
        qInfo().noquote() << QStringLiteral("image search failed: ")
                + QString::fromUtf8(error.what());
    } catch (...) {
        qInfo().noquote() << QStringLiteral("image search failed: unknown error");
    }
    // An answer for "ro" that arrives after the user typed "rose" is thrown away here; m_searching
    // stays set until the answer for "rose" comes.
    if (!self || self->m_query != query)
        co_return;
    self->m_searchResults = std::move(found);
    self->m_searching = false;
    self->refresh();
}

void MediaPanel::refreshActive()
{
    // refreshFlow() reads the library's value without asking whether there is one, so that is
    // settled here. The flag keeps a second run from starting beside the first.
    if (m_refreshing || !m_container.read(backgroundLibraryProvider).state().hasValue())
        return;
    launch(refreshFlow(), QStringLiteral("media.refresh"));
}

// Drops the thumbnails of the active collection from the image loader and then has the library
// reload. The flag is set and shown before the first wait, so the button is disabled from the
// start.
QCoro::Task<void> MediaPanel::refreshFlow()
{
    QPointer<MediaPanel> self(this);
    m_refreshing = true;
    refresh();
    try {
        const BackgroundLibraryState state
            = m_container.read(backgroundLibraryProvider).state().value();
        NetworkImageLoader& images = m_container.read(networkImageLoaderProvider);
        // A thumbnail's key is made from the image's id and stays the same when the picture behind
        // it changes, so the old entry must go before the reload. The key has to be the one from
        // ImageThumbnailTile.
        for (const BackgroundImage& image : state.images)
            if (image.thumbnailUrl)
                images.evict(ImageThumbnailTile::thumbnailKey(image), *image.thumbnailUrl);
        co_await m_container.read(backgroundLibraryProvider).refreshActive();
    } catch (...) {
        // The library shows its own error; the log keeps what it was.
        qDebug().noquote() << QStringLiteral("media: refresh failed: ")
                + describeException(std::current_exception());
    }
    // Placed after the try block so that success and failure both release the button.
    if (self) {
        self->m_refreshing = false;
        self->refresh();
    }
}

// The collection's id is taken at the click; if the user selects another collection while the
// picker is open, the file still goes to the first one.
void MediaPanel::pickAndUpload()
{
    const auto active = activeCollection();
    if (m_uploading || !active || active->isSystem)
        return;
    launch(pickFlow(active->id), QStringLiteral("media.pick"));
}

QCoro::Task<void> MediaPanel::pickFlow(QString collectionId)
{
    QPointer<MediaPanel> self(this);
    // The picker is copied into the coroutine, so the callable lives as long as the wait for it.
    const ImagePicker picker = m_container.read(imagePickerProvider);
    const std::optional<DroppedFile> file = co_await picker(this);
    // No file means that nothing was picked; a closed panel has no widgets left to report to.
    // Either ends the flow without a message.
    if (!file || !self)
        co_return;
    QList<DroppedFile> picked;
    picked.append(*file);
    co_await self->uploadFiles(collectionId, std::move(picked));
}

// The host is given the addresses of the panel's busy flag and label together with a callback to
// refresh(), which reads both for the upload button and the drop zone. This is how progress made
// in the upload code becomes visible here.
QCoro::Task<void> MediaPanel::uploadFiles(QString collectionId, QList<DroppedFile> files)
{
    UploadHost host
        = busyUploadHost(this, &m_uploading, &m_uploadLabel, m_dropZone, [this] { refresh(); });
    co_await uploadImageFiles(m_container, std::move(host), collectionId, std::move(files));
}

void MediaPanel::handleDropped(QList<DroppedFile> files)
{
    launch(dropFlow(std::move(files)), QStringLiteral("media.drop"));
}

// Sorts dropped files into videos, which are imported on this computer, and images, which are
// uploaded. The active collection is copied at the start, so a switch during the import does not
// redirect the images that follow.
QCoro::Task<void> MediaPanel::dropFlow(QList<DroppedFile> files)
{
    QPointer<MediaPanel> self(this);
    const auto active = activeCollection();
    QList<DroppedFile> videos;
    QList<DroppedFile> images;
    for (const DroppedFile& file : files) {
        // The two tests are independent: a file that passes both lands in both lists, and one that
        // passes neither is left out.
        if (looksLikeVideo(file.name, file.mimeType))
            videos.append(file);
        if (looksLikeImage(file.name, file.mimeType))
            images.append(file);
    }
    // Named, not built inside the co_await: GCC 12 mishandles a temporary made in one arm of a
    // conditional within a co_await expression (the id's string was freed while still in use,
    // which corrupted the heap).
    const std::optional<QString> collectionId
        = active ? std::optional<QString>(active->id) : std::nullopt;
    if (!videos.isEmpty())
        co_await importVideos(videos, collectionId);
    if (!self)
        co_return;
    // Only a user collection takes images: the drop target is off for the others.
    if (!images.isEmpty() && active && !active->isSystem)
        co_await self->uploadFiles(active->id, images);
    // The error appears only if no file at all was usable. A PNG dropped with a text file uploads
    // the PNG and says nothing about the other.
    if (self && videos.isEmpty() && images.isEmpty())
        AppNotification::error(
            self, QStringLiteral("Only images (JPG, PNG, WebP) or videos are accepted"));
}

// Imports by path, shows the first new video on the preview side and reports the outcome. Without
// a collection id the videos are imported as unfiled.
QCoro::Task<void> MediaPanel::importVideos(
    QList<DroppedFile> files, std::optional<QString> collectionId)
{
    QPointer<MediaPanel> self(this);
    QStringList paths;
    // Files that come without a path cannot be imported this way; they are left out before the
    // import and so do not count as failed below.
    for (const DroppedFile& file : files)
        if (!file.path.isEmpty())
            paths.append(file.path);
    if (paths.isEmpty())
        co_return;
    const QList<ImportResult> results
        = co_await m_container.read(mediaLibraryProvider).importFiles(paths, collectionId);
    if (!self)
        co_return;
    int imported = 0;
    std::optional<MediaItem> first;
    for (const ImportResult& result : results) {
        if (result.status != ImportStatus::imported)
            continue;
        ++imported;
        // The first imported result that carries an item is the one for the preview; later ones
        // are only counted.
        if (!first && result.item)
            first = result.item;
    }
    if (first) {
        const QString path = self->videoPath(*first);
        self->m_container.read(stageControllerProvider)
            .present(StageSide::preview, StagedVideo {path});
        AppNotification::success(self,
            imported == 1 ? QStringLiteral("Video added to Preview")
                          : QStringLiteral("%1 videos added").arg(imported));
        // Started on its own instead of awaited, so that reading the video's height does not hold
        // up the failure message below.
        launch(self->warnLargeVideo(path), QStringLiteral("media.largeVideo"));
    }
    // Every status other than imported counts as a failure: 5 results with 3 imported report 2
    // files.
    const int failed = int(results.size()) - imported;
    if (failed > 0)
        AppNotification::error(self, QStringLiteral("%1 file(s) could not be added").arg(failed));
}

QCoro::Task<void> MediaPanel::warnLargeVideo(QString path)
{
    QPointer<MediaPanel> self(this);
    const std::optional<int> height
        = co_await m_container.read(mediaPosterProvider).probeHeight(path);
    // An unknown height stays silent. Exactly 1080 gives no notice, 2160 gives one titled "Large
    // video (2160p)".
    if (!self || !height || *height <= 1080)
        co_return;
    AppNotification::info(self,
        QStringLiteral(
            "This video is above 1080p. It will play, but for perfectly smooth playback, "
            "especially with the projector and NDI running together, 720p or 1080p "
            "versions are recommended."),
        {.title = QStringLiteral("Large video (%1p)").arg(*height), .durationMs = 8000});
}

namespace {

// A free function, not a method: the rename goes on after the panel is closed, and the host is
// needed for the messages alone. All arguments are values or pointers because references to the
// caller's variables would not last through the wait.
QCoro::Task<void> renameImageFlow(
    QPointer<QWidget> host, ProviderContainer* container, BackgroundImage image, QString name)
{
    try {
        co_await container->read(backgroundLibraryProvider).renameImage(image, name);
        if (host)
            AppNotification::success(host, QStringLiteral("Renamed to \"%1\"").arg(name));
    } catch (const ApiException& error) {
        if (host)
            AppNotification::error(host, error.message);
    } catch (...) {
        if (host)
            AppNotification::error(host, QStringLiteral("Rename failed"));
    }
}

// Asks the repository about the name first and stops with a message if it is taken. After a
// successful rename there is no message; the listener on the media library redraws the grid.
QCoro::Task<void> renameVideoFlow(
    QPointer<QWidget> host, ProviderContainer* container, QString id, QString name)
{
    const bool taken
        = co_await container->read(mediaRepositoryProvider).displayNameExists(name, id);
    if (taken) {
        if (host)
            AppNotification::error(
                host, QStringLiteral("You already have media named \"%1\"").arg(name));
        co_return;
    }
    co_await container->read(mediaLibraryProvider).rename(id, name);
}

} // namespace

// The dialog answers later, so its callback keeps a copy of the image instead of the reference
// passed in here.
void MediaPanel::renameImage(const BackgroundImage& image)
{
    QPointer<QWidget> self(this);
    MediaPromptDialog::open(this,
        {.title = QStringLiteral("Rename image"),
            .hasField = true,
            .fieldLabel = QStringLiteral("Name"),
            .hint = QStringLiteral("The name you search by"),
            .initialText = image.name(),
            .maxLength = 100,
            .confirmLabel = QStringLiteral("Save"),
            .onDone = [self, container = &m_container, image](std::optional<QString> text) {
                // No text means that there is no name to save.
                if (!text || !self)
                    return;
                // Trimmed before the comparison, so blanks added around the old name do not send a
                // rename.
                const QString name = text->trimmed();
                if (name.isEmpty() || name == image.name())
                    return;
                launch(renameImageFlow(self, container, image, name),
                    QStringLiteral("media.renameImage"));
            }});
}

// Asks first and deletes in the callback. Unlike the rename, this flow needs the panel itself, to
// clear the selection, and so holds a pointer to it.
void MediaPanel::confirmDeleteImage(const BackgroundImage& image)
{
    QPointer<MediaPanel> self(this);
    MediaPromptDialog::open(this,
        {.title = QStringLiteral("Delete image?"),
            .message = QStringLiteral("This image will be removed from the collection."),
            .confirmLabel = QStringLiteral("Delete"),
            .destructive = true,
            .onDone = [self, image](std::optional<QString> answer) {
                if (!answer || !self)
                    return;
                // The lambda captures nothing and takes its values as parameters: parameters are
                // copied into the coroutine, while captures would sit in the temporary lambda
                // object, which is gone once this statement ends.
                launch(
                    [](QPointer<MediaPanel> panel, BackgroundImage image) -> QCoro::Task<void> {
                        try {
                            co_await panel->m_container.read(backgroundLibraryProvider)
                                .deleteImage(image);
                            if (!panel)
                                co_return;
                            // The selection is compared, not simply cleared, because the user may
                            // have picked another image while the request ran.
                            if (panel->m_selectedImageId == image.id)
                                panel->m_selectedImageId.reset();
                            panel->refresh();
                            AppNotification::success(panel, QStringLiteral("Image deleted"));
                        } catch (...) {
                            if (panel)
                                AppNotification::error(panel, QStringLiteral("Delete failed"));
                        }
                    }(self, image),
                    QStringLiteral("media.deleteImage"));
            }});
}

// The same steps as renameImage(); whether the name is already taken is checked afterwards, in
// renameVideoFlow().
void MediaPanel::renameVideo(const MediaItem& item)
{
    QPointer<QWidget> self(this);
    MediaPromptDialog::open(this,
        {.title = QStringLiteral("Rename media"),
            .hasField = true,
            .fieldLabel = QStringLiteral("Name"),
            .hint = QStringLiteral("The name you share by"),
            .initialText = item.displayName,
            .maxLength = 100,
            .confirmLabel = QStringLiteral("Save"),
            .onDone = [self, container = &m_container, item](std::optional<QString> text) {
                if (!text || !self)
                    return;
                const QString name = text->trimmed();
                if (name.isEmpty() || name == item.displayName)
                    return;
                launch(renameVideoFlow(self, container, item.id, name),
                    QStringLiteral("media.renameVideo"));
            }});
}

// The callback needs just the id, since the name is already part of the message. The panel does
// not remove the tile itself: the media library's change comes back through its listener.
void MediaPanel::confirmDeleteVideo(const MediaItem& item)
{
    QPointer<QWidget> self(this);
    MediaPromptDialog::open(this,
        {.title = QStringLiteral("Delete video?"),
            .message
            = QStringLiteral("\"%1\" will be removed from this computer. This cannot be undone.")
                  .arg(item.displayName),
            .confirmLabel = QStringLiteral("Delete"),
            .plainConfirm = true,
            .onDone
            = [self, container = &m_container, id = item.id](std::optional<QString> answer) {
                  if (!answer || !self)
                      return;
                  launch(container->read(mediaLibraryProvider).deleteMedia(id),
                      QStringLiteral("media.deleteVideo"));
              }});
}
