/*
 * Shows images and videos as a wrapping grid of tiles and turns mouse input on them into
 * callbacks. The model holds the tiles, the delegate paints them and the view owns layout, hit
 * testing, picture lookup and caching. Each tile is drawn in two layers: a base with picture and
 * labels, rendered once and kept in a cache limited by bytes, and an overlay with buttons and
 * selection, painted live. Painting, clicks and tooltips share the same rectangle functions, so
 * what is seen and what reacts stay aligned. A thumbnail that arrives starts a fade from the plain
 * base to the one with the picture.
 */
#include "library_grid.h"

#include "core/async/clock.h"
#include "core/services/network_image_loader.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "core/ui/icon_assets.h"
#include "core/ui/region_tooltip.h"
#include "features/media/widgets/media_icons.h"
#include "platform/state/provider_container.h"

#include <QApplication>
#include <QEasingCurve>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleHints>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

using namespace AppColors;

namespace {

constexpr auto kPlayCircleIcon = "assets/images/icons/mingcute--play-circle-fill.svg";
constexpr double kTileRadius = 8;
// Used for drawing the round buttons and for hit testing them, through the two rect functions
// below.
constexpr double kButton = 26;

// Icons are drawn from SVG; a tile repaint draws the same few many times, so each size and
// colour is rendered once.
void paintCachedIcon(
    QPainter& painter, const QRectF& rect, const char* asset, QRgb color, double dpr)
{
    // Shared by all callers without a lock; like other pixmap work it belongs on the GUI thread.
    static QHash<QString, QPixmap> cache;
    // The size in device pixels is part of the key: a 24 wide icon at ratio 2 is rendered 48 wide.
    const QSize pixels = (rect.size() * dpr).toSize();
    const QString key = QStringLiteral("%1|%2x%3|%4")
                            .arg(QLatin1String(asset))
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(color, 0, 16);
    auto it = cache.find(key);
    if (it == cache.end()) {
        QPixmap pixmap(pixels);
        pixmap.fill(Qt::transparent);
        {
            // This painter works in device pixels already, hence the ratio of 1.0. Its block ends
            // it before the pixmap is altered and cached.
            QPainter iconPainter(&pixmap);
            AppIcon::paintIcon(iconPainter, QRectF(QPointF(), QSizeF(pixels)),
                QString::fromLatin1(asset), color, 1.0);
        }
        // Makes the pixmap draw at its logical size again, so 48 pixels at ratio 2 cover 24 units.
        pixmap.setDevicePixelRatio(dpr);
        it = cache.insert(key, pixmap);
    }
    painter.drawPixmap(rect.topLeft(), *it);
}

// Centres the image in the box at the largest size that keeps its proportions: 400x200 in a 160x90
// box becomes 160x80 with 5 free above and below. A null image gives an empty rect.
QRectF fitted(const QImage& image, const QRectF& box)
{
    if (image.isNull())
        return {};
    const QSizeF size
        = (QSizeF(image.size()) / image.devicePixelRatio()).scaled(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2,
        size.width(), size.height());
}

// Every visible tile carries the same round buttons; an antialiased ellipse and an icon per
// tile made up most of a scroll step, so each button is drawn once per size and icon.
void paintRoundButton(QPainter& painter, const QRectF& rect, const char* icon, double dpr)
{
    // The rect functions return an empty rect for an action the tile does not allow, so callers
    // can pass it on without testing.
    if (rect.isEmpty())
        return;
    static QHash<QString, QPixmap> cache;
    const QSize pixels = (rect.size() * dpr).toSize();
    const QString key = QStringLiteral("%1|%2x%3")
                            .arg(QLatin1String(icon))
                            .arg(pixels.width())
                            .arg(pixels.height());
    auto it = cache.find(key);
    if (it == cache.end()) {
        QPixmap pixmap(pixels);
        pixmap.fill(Qt::transparent);
        {
            QPainter button(&pixmap);
            button.setRenderHint(QPainter::Antialiasing);
            button.setRenderHint(QPainter::SmoothPixmapTransform);
            // Unlike paintCachedIcon this draws in logical units on a scaled painter, so the
            // circle and the inset of 6 need no conversion. A 26 wide button leaves 14 for the
            // icon.
            button.scale(dpr, dpr);
            const QRectF circle(QPointF(), rect.size());
            button.setPen(Qt::NoPen);
            button.setBrush(QColor(0, 0, 0, 140));
            button.drawEllipse(circle);
            AppIcon::paintIcon(
                button, circle.adjusted(6, 6, -6, -6), QString::fromLatin1(icon), white, dpr);
        }
        pixmap.setDevicePixelRatio(dpr);
        it = cache.insert(key, pixmap);
    }
    painter.drawPixmap(rect.topLeft(), *it);
}

// The point is the badge's top left corner, or its bottom left one with fromBottom, so a badge can
// be anchored to the lower edge without knowing the height of its text.
void paintTileBadge(QPainter& painter, const QPointF& at, const QString& text, const QFont& font,
    const QColor& fill, bool fromBottom)
{
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(text) + 12, metrics.height() + 4);
    const QRectF box(
        at.x(), fromBottom ? at.y() - size.height() : at.y(), size.width(), size.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, size.height() / 2, size.height() / 2);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(box, Qt::AlignCenter, text);
}

void paintSelection(QPainter& painter, const QRectF& rect)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(sky), 3));
    // Moved in by half of the pen's width, so the 3 wide line stays within the tile and does not
    // spill into the gap.
    painter.drawRoundedRect(rect.adjusted(1.5, 1.5, -1.5, -1.5), kTileRadius, kTileRadius);
}

class TileDelegate : public QStyledItemDelegate {
public:
    explicit TileDelegate(LibraryGridView* view)
        : QStyledItemDelegate(view)
        , m_view(view)
    { }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override
    {
        const LibraryTile* tile = m_view->gridModel()->tile(index.row());
        if (!tile)
            return;
        // A cell holds the tile and the gap on its right and below. Taking the gap off gives the
        // same area as tileRect, which the mouse handling uses.
        const QRectF rect
            = QRectF(option.rect).adjusted(0, 0, -LibraryGridView::kGap, -LibraryGridView::kGap);
        painter->save();
        // The base and the buttons are drawn pixel for pixel. Smooth transforms would turn each
        // of these blits into the painter's general path, which splits every tile's blend over
        // worker threads and costs more in wake-ups than the blend itself.
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        const double dpr = m_view->devicePixelRatioF();
        const QSize box = rect.size().toSize();
        // Below 1 only while a thumbnail fades in. The base without the picture is then drawn in
        // full and the one with it laid over it at this opacity, so at 0 just the plain tile
        // shows.
        const double fade = m_view->fadeOpacity(*tile);
        if (fade < 1) {
            painter->drawImage(rect.topLeft(), m_view->tileBase(*tile, box, false));
            painter->setOpacity(fade);
            painter->drawImage(rect.topLeft(), m_view->tileBase(*tile, box));
            painter->setOpacity(1);
        } else {
            painter->drawImage(rect.topLeft(), m_view->tileBase(*tile, box));
        }
        // Only the overlay needs smooth edges; the bases were rendered with them already.
        painter->setRenderHint(QPainter::Antialiasing);
        if (tile->kind == LibraryTile::Kind::image)
            ImageThumbnailTile::paintOverlay(*painter, rect, *tile, dpr);
        else
            MediaVideoTile::paintOverlay(*painter, rect, *tile, dpr);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return m_view->tileSize() + QSize(LibraryGridView::kGap, LibraryGridView::kGap);
    }

private:
    LibraryGridView* m_view;
};

} // namespace

int LibraryGridModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: items have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_tiles.size());
}

QVariant LibraryGridModel::data(const QModelIndex& index, int role) const
{
    const LibraryTile* t = tile(index.row());
    if (!t || role != Qt::DisplayRole)
        return {};
    return t->kind == LibraryTile::Kind::image ? t->image.name() : t->video.displayName;
}

// The pointer refers into the model's list and holds only until the next setTiles. A row out of
// range, such as the -1 of an invalid index, gives null.
const LibraryTile* LibraryGridModel::tile(int row) const
{
    return row >= 0 && row < m_tiles.size() ? &m_tiles[row] : nullptr;
}

void LibraryGridModel::setTiles(QList<LibraryTile> tiles)
{
    if (tiles == m_tiles)
        return;
    // Looks for the same items in the same order, where only details such as the selection differ.
    // Those are reported as changed data, because a reset would invalidate every index the view
    // holds.
    bool sameItems = tiles.size() == m_tiles.size();
    for (qsizetype i = 0; sameItems && i < tiles.size(); ++i)
        sameItems = tiles[i].kind == m_tiles[i].kind && tiles[i].image.id == m_tiles[i].image.id
            && tiles[i].video.id == m_tiles[i].video.id;
    if (sameItems) {
        m_tiles = std::move(tiles);
        // The last row is at least 0 here: two empty lists are equal and have returned above.
        emit dataChanged(index(0), index(int(m_tiles.size()) - 1));
        return;
    }
    beginResetModel();
    m_tiles = std::move(tiles);
    endResetModel();
}

// Sits 6 in from the top right corner. For a tile from 0 to 160 the button spans 128 to 154. It is
// empty when deleting is not allowed, and an empty rect contains no point, so hit tests fail as
// well.
QRectF tileDeleteRect(const QRectF& tile, const LibraryTile& data)
{
    if (!data.canDelete)
        return {};
    return QRectF(tile.right() - 6 - kButton, tile.top() + 6, kButton, kButton);
}

QRectF tileRenameRect(const QRectF& tile, const LibraryTile& data)
{
    if (!data.canRename)
        return {};
    // Takes the place left of the delete button, 4 apart from it, or the corner itself when there
    // is none. For a tile from 0 to 160 that is 98 to 124, or 128 to 154.
    const double right = data.canDelete ? tile.right() - 6 - kButton - 4 : tile.right() - 6;
    return QRectF(right - kButton, tile.top() + 6, kButton, kButton);
}

// Draws what tileBase caches, so whatever this reads from the tile has to be part of the cache key
// there. Selection and buttons are left to paintOverlay, so a change of those needs no new base.
void ImageThumbnailTile::paintBase(QPainter& painter, const QRectF& rect, const LibraryTile& tile,
    const QImage& thumbnail, double dpr, bool placeholder)
{
    QPainterPath clip;
    clip.addRoundedRect(rect, kTileRadius, kTileRadius);
    painter.save();
    painter.setClipPath(clip);
    // Stays visible beside or above a picture whose shape differs from the tile's.
    painter.fillRect(rect, QColor::fromRgba(slate800));
    if (!thumbnail.isNull()) {
        painter.drawImage(fitted(thumbnail, rect), thumbnail);
    } else if (placeholder) {
        const QRectF icon(rect.center().x() - 12, rect.center().y() - 12, 24, 24);
        paintCachedIcon(painter, icon, MediaIcons::kPic, slate400, dpr);
    }
    QFont font = AppTypography::caption({.fontSize = 11, .fontWeight = 600}).toFont();
    paintTileBadge(painter, QPointF(rect.left() + 6, rect.bottom() - 6), tile.image.aspectLabel(),
        font, QColor(0, 0, 0, 150), true);
    painter.restore();
}

void ImageThumbnailTile::paint(QPainter& painter, const QRectF& rect, const LibraryTile& tile,
    const QImage& thumbnail, double dpr)
{
    paintBase(painter, rect, tile, thumbnail, dpr);
    paintOverlay(painter, rect, tile, dpr);
}

void ImageThumbnailTile::paintOverlay(
    QPainter& painter, const QRectF& rect, const LibraryTile& tile, double dpr)
{
    // Drawn on every repaint over the cached base; the order of buttons before selection puts the
    // outline on top.
    paintRoundButton(painter, tileDeleteRect(rect, tile), IconAssets::kClose, dpr);
    paintRoundButton(painter, tileRenameRect(rect, tile), MediaIcons::kPencil, dpr);
    if (tile.selected) {
        paintSelection(painter, rect);
        // The circle is 22 wide and ends 6 short of the right and bottom edges; the inset of 4
        // leaves 14 for the check mark.
        const QRectF check(rect.right() - 28, rect.bottom() - 28, 22, 22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(sky));
        painter.drawEllipse(check);
        paintCachedIcon(painter, check.adjusted(4, 4, -4, -4), IconAssets::kCheck, white, dpr);
    }
}

// Puts the name first, then the dimensions and the size, each only when it is above zero.
QString ImageThumbnailTile::tooltip(const BackgroundImage& image)
{
    QStringList lines {image.name()};
    if (image.width > 0 && image.height > 0)
        lines.append(QStringLiteral("%1 × %2").arg(image.width).arg(image.height));
    if (image.fileSizeBytes > 0)
        lines.append(formatBytes(image.fileSizeBytes));
    return lines.join(QLatin1Char('\n'));
}

// Steps at powers of 1024: 500 gives "500 B", 2048 gives "2 KB" and 1572864 gives "1.5 MB".
QString ImageThumbnailTile::formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes >= 1048576)
        return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
    return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 0);
}

// Reads the video's display name, which is why tileBase puts that name into the key for videos.
void MediaVideoTile::paintBase(QPainter& painter, const QRectF& rect, const LibraryTile& tile,
    const QImage& poster, double dpr)
{
    QPainterPath clip;
    clip.addRoundedRect(rect, kTileRadius, kTileRadius);
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(rect, Qt::black);
    if (!poster.isNull()) {
        QRectF target = QRectF(QPointF(), QSizeF(poster.size()) / poster.devicePixelRatio());
        // Only a poster larger than the tile is shrunk. In a 160x90 tile one of 120x60 keeps its
        // size and is centred at 20, 15, while one of 320x180 is fitted to 160x90.
        if (target.width() > rect.width() || target.height() > rect.height())
            target = fitted(poster, rect);
        else
            target.moveCenter(rect.center());
        painter.drawImage(target, poster);
        const QRectF circle(rect.center().x() - 18, rect.center().y() - 18, 36, 36);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 130));
        painter.drawEllipse(circle);
        AppIcon::paintIcon(painter, circle.adjusted(7, 7, -7, -7),
            QString::fromLatin1(IconAssets::kPlay), white, dpr);
    } else {
        const QRectF icon(rect.center().x() - 15, rect.center().y() - 15, 30, 30);
        paintCachedIcon(painter, icon, kPlayCircleIcon, qRgba(255, 255, 255, 178), dpr);
    }
    QFont badge = AppTypography::caption({.fontSize = 9, .fontWeight = 700}).toFont();
    // Placed at the top, as the strip with the name takes up the bottom.
    paintTileBadge(painter, QPointF(rect.left() + 6, rect.top() + 6), QStringLiteral("VIDEO"),
        badge, QColor::fromRgba(sky), false);
    // The name on a strip along the bottom.
    const QFont nameFont = AppTypography::caption({.fontSize = 11, .fontWeight = 600}).toFont();
    const double stripHeight = QFontMetricsF(nameFont).height() + 8;
    const QRectF strip(rect.left(), rect.bottom() - stripHeight, rect.width(), stripHeight);
    painter.fillRect(strip, QColor(0, 0, 0, 150));
    painter.setPen(Qt::white);
    painter.setFont(nameFont);
    const QRectF text = strip.adjusted(8, 0, -8, 0);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetrics(nameFont).elidedText(
            tile.video.displayName, Qt::ElideRight, int(text.width())));
    painter.restore();
}

void MediaVideoTile::paint(QPainter& painter, const QRectF& rect, const LibraryTile& tile,
    const QImage& poster, double dpr)
{
    paintBase(painter, rect, tile, poster, dpr);
    paintOverlay(painter, rect, tile, dpr);
}

// Same buttons as on an image tile, but the selection is shown by the outline alone.
void MediaVideoTile::paintOverlay(
    QPainter& painter, const QRectF& rect, const LibraryTile& tile, double dpr)
{
    paintRoundButton(painter, tileDeleteRect(rect, tile), IconAssets::kClose, dpr);
    paintRoundButton(painter, tileRenameRect(rect, tile), MediaIcons::kPencil, dpr);
    if (tile.selected)
        paintSelection(painter, rect);
}

QString MediaVideoTile::tooltip(const MediaItem& item)
{
    QStringList lines {item.displayName};
    // The dimensions are listed only when both are known.
    if (item.width && item.height)
        lines.append(QStringLiteral("%1 × %2").arg(*item.width).arg(*item.height));
    lines.append(formatBytes(item.sizeBytes));
    lines.append(QStringLiteral("On this computer"));
    return lines.join(QLatin1Char('\n'));
}

// Starts at KB and goes up to GB with two decimals: 1610612736 gives "1.50 GB".
QString MediaVideoTile::formatBytes(qint64 bytes)
{
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 0);
    if (bytes >= 1073741824)
        return QStringLiteral("%1 GB").arg(double(bytes) / 1073741824.0, 0, 'f', 2);
    return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
}

LibraryGridView::LibraryGridView(
    ProviderContainer& container, int maxTileWidth, Actions actions, QWidget* parent)
    : QListView(parent)
    , m_container(container)
    , m_images(container.read(networkImageLoaderProvider))
    , m_clock(container.read(clockProvider))
    , m_maxTileWidth(maxTileWidth)
    , m_actions(std::move(actions))
    , m_model(new LibraryGridModel(this))
{
    setObjectName(QStringLiteral("libraryGrid"));
    setModel(m_model);
    setItemDelegate(new TileDelegate(this));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    // The view's own selection is off; which tiles look selected comes from the tile data.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSpacing(0);
    // Without tracking, moves arrive only while a button is held and the cursor in mouseMoveEvent
    // would not follow the pointer.
    setMouseTracking(true);
    // The page behind shows through; no style sheet, which would slow every paint.
    viewport()->setAutoFillBackground(false);
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
    // Runs when the double click interval has passed without a second click. The pending tap is
    // taken out before the action runs, so an action that leads back into the view finds none
    // left.
    m_tapWait = m_clock.createTimer(TimerMode::singleShot, [this] {
        if (auto tap = std::exchange(m_pendingTap, std::nullopt); tap && m_actions.onTap)
            m_actions.onTap(*tap);
    });
    connect(&m_images, &NetworkImageLoader::imageFinished, viewport(),
        [this](const QString& key, bool ok) {
            // The fade is entered before the repaint is requested, so the new picture does not
            // show at full strength for one frame. A failed load repaints too, for its tile to
            // change from plain to the placeholder icon.
            if (ok)
                thumbnailArrived(key);
            viewport()->update();
        });
    RegionTooltip::attach(
        viewport(), [this](const QPoint& at) -> std::optional<RegionTooltip::Tip> {
            // No row means the pointer is in a gap or past the last tile, where no tip is wanted.
            // Otherwise the row is valid and its tile can be dereferenced.
            const auto row = rowAt(at);
            if (!row)
                return std::nullopt;
            const QRect rect = tileRect(*row);
            const LibraryTile& tile = *m_model->tile(*row);
            // A button's tip sits under the button; the tile's under the tile.
            for (const QRectF& button : {tileDeleteRect(rect, tile), tileRenameRect(rect, tile)})
                if (button.contains(at))
                    return RegionTooltip::Tip {tooltipAt(*row, at), button.toAlignedRect()};
            return RegionTooltip::Tip {tooltipAt(*row, at), rect};
        });
    // Sets the tile size and the cache limit, which start out unset, before the first paint.
    relayoutTiles();
}

LibraryGridView::~LibraryGridView() = default;

// Returns a null image for a tile without a picture, which tileBase and the paint functions take
// as the sign for a plain or placeholder tile.
QImage LibraryGridView::pictureFor(const LibraryTile& tile) const
{
    if (tile.kind == LibraryTile::Kind::image) {
        if (!tile.image.thumbnailUrl || tile.image.thumbnailUrl->isEmpty())
            return {};
        return m_images.image(
            *tile.image.thumbnailUrl, ImageThumbnailTile::thumbnailKey(tile.image));
    }
    // A poster whose file has gone shows the play icon, even when a copy is still kept.
    if (!tile.video.posterPath || !QFileInfo::exists(*tile.video.posterPath))
        return {};
    return m_images.image(*tile.video.posterPath);
}

// Returns the finished base of a tile, from the cache if one with the same key was drawn before.
// The key holds what the drawing depends on: kind, labels, box and picture. Passing withPicture as
// false gives the plain underlay that the delegate fades from.
QImage LibraryGridView::tileBase(const LibraryTile& tile, const QSize& box, bool withPicture) const
{
    const bool image = tile.kind == LibraryTile::Kind::image;
    const QImage full = withPicture ? pictureFor(tile) : QImage();
    // While a thumbnail is on its way the tile stays plain; the icon stands for a picture
    // that is missing or could not be had.
    bool placeholder = true;
    if (image && full.isNull() && tile.image.thumbnailUrl && !tile.image.thumbnailUrl->isEmpty()) {
        const auto status = m_images.status(ImageThumbnailTile::thumbnailKey(tile.image));
        // The underlay of a fade has no icon either, as the icon would otherwise shine through
        // under the arriving picture.
        placeholder = withPicture && status == NetworkImageLoader::Status::failed;
    }
    const QString size = QStringLiteral("@%1x%2").arg(box.width()).arg(box.height());
    QString key;
    if (image && full.isNull())
        // Tiles without their picture look alike but for the aspect badge.
        key = QStringLiteral("i0:") + tile.image.aspectLabel() + size
            + (placeholder ? QLatin1Char('+') : QLatin1Char('-'));
    else if (image)
        key = QStringLiteral("i:") + tile.image.id + tile.image.aspectLabel() + size
            + QString::number(full.cacheKey());
    else
        key = QStringLiteral("v:") + tile.video.id + tile.video.displayName + size
            + QString::number(full.cacheKey());
    // Handed out as a copy that shares its pixels, since a later insert may evict and delete the
    // cached object.
    if (const QImage* kept = m_bases.object(key))
        return *kept;

    const double dpr = devicePixelRatioF();
    // The picture is scaled for this tile once, here; only the drawn tile is kept. A poster
    // smaller than the tile is drawn at its own size.
    QImage picture = full;
    // Images are scaled in both directions, posters only down. With a ratio of 1 and a 160x90 box,
    // a 120x60 poster passes through unscaled and a 120x60 image becomes 160x80.
    if (!full.isNull()
        && (image || full.width() > box.width() * dpr || full.height() > box.height() * dpr)) {
        picture = full.scaled(
            (QSizeF(box) * dpr).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // The paint functions divide by this ratio to get the logical size, so the scaled picture
        // is drawn pixel for pixel.
        picture.setDevicePixelRatio(dpr);
    }
    QImage base((QSizeF(box) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    base.setDevicePixelRatio(dpr);
    base.fill(Qt::transparent);
    {
        QPainter painter(&base);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF rect(0, 0, box.width(), box.height());
        if (image)
            ImageThumbnailTile::paintBase(painter, rect, tile, picture, dpr, placeholder);
        else
            MediaVideoTile::paintBase(painter, rect, tile, picture, dpr);
    }
    // Counts the bases really drawn; cache hits return before this.
    ++m_baseDraws;
    // The cost is in bytes, the unit updateTileBudget sets the limit in. An insert over that limit
    // deletes the new object at once, so the local image is returned and not the cached one.
    m_bases.insert(key, new QImage(base), base.sizeInBytes());
    return base;
}

// A key is in m_fades only while its fade runs, so a missing one means fully shown. Videos do not
// fade.
double LibraryGridView::fadeOpacity(const LibraryTile& tile) const
{
    if (tile.kind != LibraryTile::Kind::image || m_fades.isEmpty())
        return 1;
    return m_fades.value(ImageThumbnailTile::thumbnailKey(tile.image), 1.0);
}

void LibraryGridView::thumbnailArrived(const QString& key)
{
    // The loader reports other pictures too, such as posters, and only keys with this prefix
    // belong to thumbnails. A fade that is already running goes on and is not started twice.
    if (!key.startsWith(ImageThumbnailTile::kThumbnailKeyPrefix) || m_fades.contains(key))
        return;
    // Ease-in: slow at first, full speed at the end.
    static const QEasingCurve easeIn = [] {
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
        return curve;
    }();
    auto* fade = new QVariantAnimation(this);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(kFadeMs);
    fade->setEasingCurve(easeIn);
    // Entered before the animation starts, so a paint in between shows the plain tile.
    m_fades.insert(key, 0.0);
    connect(fade, &QVariantAnimation::valueChanged, this, [this, key](const QVariant& value) {
        m_fades[key] = std::clamp(value.toDouble(), 0.0, 1.0);
        viewport()->update();
    });
    connect(fade, &QVariantAnimation::finished, this, [this, key] {
        // Without the entry the delegate goes back to drawing a single base, which is cheaper than
        // blending two.
        m_fades.remove(key);
        viewport()->update();
    });
    // The animation deletes itself at its end; the view as its parent deletes one that is still
    // running.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void LibraryGridView::relayoutTiles()
{
    // The view lays tiles out as if its scroll bar were there; leave it room.
    const int available
        = std::max(1, viewport()->width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 1);
    // Each cell carries the gap on its right and below, the last column's too: the view wraps
    // a row before a cell that would not fit whole.
    const int columns
        = std::max(1, int(std::ceil(double(available) / double(m_maxTileWidth + kGap))));
    // Whole number division keeps the row within the available width: 902 over 5 columns gives
    // cells of 180, 900 in all. Tiles do not go below 40 wide, even in a very narrow view.
    const int width = std::max(40, available / columns - kGap);
    // Tiles are 16 by 9, so a width of 160 gives a height of 90.
    const QSize tile(width, int(std::round(width * 9.0 / 16.0)));
    if (tile != m_tileSize) {
        m_tileSize = tile;
        // The size is part of each key, so bases of the old size would no longer be found and only
        // take up room.
        m_bases.clear();
        setGridSize(tile + QSize(kGap, kGap));
        doItemsLayout();
    }
    // A taller window shows more tiles at once, and keeps more.
    updateTileBudget();
}

// Sets the cache limit in bytes from the number of tiles a screen can show. Called on each
// relayout, because the height of the window matters here even when the tile size stays the same.
void LibraryGridView::updateTileBudget()
{
    if (m_tileSize.isEmpty())
        return;
    const QSize cell = m_tileSize + QSize(kGap, kGap);
    const int columns = std::max(1, (viewport()->width() + kGap) / cell.width());
    // Two extra rows cover those cut off at the top and bottom: with cells of 100, a 650 high view
    // can touch 8 rows.
    const int rows = viewport()->height() / cell.height() + 2;
    const qsizetype perScreen = qsizetype(columns) * rows;
    const double dpr = devicePixelRatioF();
    // Four bytes per pixel, so a 160x90 tile at ratio 2 takes 320 x 180 x 4 = 230400 bytes.
    const qsizetype tileBytes = qsizetype(std::ceil(m_tileSize.width() * dpr))
        * qsizetype(std::ceil(m_tileSize.height() * dpr)) * 4;
    // The minimum count keeps a small window from getting a cache of just a few tiles.
    m_bases.setMaxCost(std::max<qsizetype>(kMinTilesKept, kScreensKept * perScreen) * tileBytes);
}

void LibraryGridView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    relayoutTiles();
}

// In viewport coordinates, so it moves with scrolling and must be asked for anew each time.
QRect LibraryGridView::tileRect(int row) const
{
    const QRect cell = visualRect(m_model->index(row));
    return QRect(cell.topLeft(), m_tileSize);
}

std::optional<int> LibraryGridView::rowAt(const QPoint& point) const
{
    // The view's own lookup covers the whole cell, gap included; the check against the tile's rect
    // makes the gaps count as empty.
    const QModelIndex index = indexAt(point);
    if (!index.isValid() || !tileRect(index.row()).contains(point))
        return std::nullopt;
    return index.row();
}

void LibraryGridView::mousePressEvent(QMouseEvent* event)
{
    // Accepted without calling the base class, so the view starts none of its own press handling;
    // clicks are acted on at release.
    event->accept();
}

// Delete and rename act at once, while a tap on the rest of the tile is held back until it can no
// longer become a double click. The buttons are tested first, as they lie within the tile.
void LibraryGridView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // Comes after the button test, so releasing another button does not use up the flag set by a
    // double click.
    if (std::exchange(m_swallowRelease, false))
        return;
    const auto row = rowAt(event->position().toPoint());
    if (!row)
        return;
    // A copy, because a callback may set new tiles, and a pending tap outlives this call.
    const LibraryTile tile = *m_model->tile(*row);
    const QRectF rect = tileRect(*row);
    if (tileDeleteRect(rect, tile).contains(event->position())) {
        if (m_actions.onDelete)
            m_actions.onDelete(tile);
        return;
    }
    if (tileRenameRect(rect, tile).contains(event->position())) {
        if (m_actions.onRename)
            m_actions.onRename(tile);
        return;
    }
    m_pendingTap = tile;
    m_tapWait->start(
        std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()));
}

// Qt sends press, release, double click, release. The first release has started the tap timer, so
// it is stopped and the tap dropped here, and one double click does not run both actions.
void LibraryGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    m_tapWait->stop();
    m_pendingTap.reset();
    // The release that ends a double click is not another tap.
    m_swallowRelease = true;
    const auto row = rowAt(event->position().toPoint());
    if (!row)
        return;
    const LibraryTile tile = *m_model->tile(*row);
    const QRectF rect = tileRect(*row);
    // The first click has run the button's action already; the second one neither repeats it nor
    // opens the tile.
    if (tileDeleteRect(rect, tile).contains(event->position())
        || tileRenameRect(rect, tile).contains(event->position()))
        return;
    if (m_actions.onDoubleTap)
        m_actions.onDoubleTap(tile);
}

void LibraryGridView::mouseMoveEvent(QMouseEvent* event)
{
    const auto row = rowAt(event->position().toPoint());
    // Tiles get the hand, and gaps the arrow, which follows the same test as the clicks.
    viewport()->setCursor(row ? Qt::PointingHandCursor : Qt::ArrowCursor);
    event->accept();
}

// Needs a valid row, as from rowAt. The buttons come first, then the text of the caller's own
// tooltip function; when that is unset or returns an empty string, the tile's standard tip is
// used.
QString LibraryGridView::tooltipAt(int row, const QPoint& point) const
{
    const LibraryTile& tile = *m_model->tile(row);
    const QRectF rect = tileRect(row);
    const bool image = tile.kind == LibraryTile::Kind::image;
    if (tileDeleteRect(rect, tile).contains(point))
        return image ? QStringLiteral("Delete image") : QStringLiteral("Delete");
    if (tileRenameRect(rect, tile).contains(point))
        return image ? QStringLiteral("Rename image") : QStringLiteral("Rename");
    if (m_actions.tooltip)
        if (QString own = m_actions.tooltip(tile); !own.isEmpty())
            return own;
    return image ? ImageThumbnailTile::tooltip(tile.image) : MediaVideoTile::tooltip(tile.video);
}
