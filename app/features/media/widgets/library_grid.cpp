#include "library_grid.h"

#include "core/async/clock.h"
#include "core/services/network_image_loader.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "platform/state/provider_container.h"

#include <QApplication>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleHints>
#include <QToolTip>
#include <cmath>

using namespace AppColors;

namespace {

constexpr auto kPicIcon = "assets/images/icons/mingcute--pic-line.svg";
constexpr auto kPlayCircleIcon = "assets/images/icons/mingcute--play-circle-fill.svg";
constexpr auto kPlayIcon = "assets/images/icons/mingcute--play-fill.svg";
constexpr auto kCloseIcon = "assets/images/icons/mingcute--close-line.svg";
constexpr auto kPencilIcon = "assets/images/icons/mingcute--pencil-fill.svg";
constexpr auto kCheckIcon = "assets/images/icons/mingcute--check-fill.svg";
constexpr double kRadius = 8;
constexpr double kButton = 26;

QRectF fitted(const QSizeF& image, const QRectF& box)
{
    if (image.isEmpty())
        return {};
    const QSizeF size = image.scaled(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2,
        size.width(), size.height());
}

void paintRoundButton(QPainter& painter, const QRectF& rect, const char* icon, double dpr)
{
    if (rect.isEmpty())
        return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 140));
    painter.drawEllipse(rect);
    AppIcon::paintIcon(painter, rect.adjusted(6, 6, -6, -6), QString::fromLatin1(icon), white, dpr);
}

void paintBadge(QPainter& painter, const QPointF& at, const QString& text, const QFont& font,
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
    painter.drawRoundedRect(rect.adjusted(1.5, 1.5, -1.5, -1.5), kRadius, kRadius);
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
        const QRectF rect
            = QRectF(option.rect).adjusted(0, 0, -LibraryGridView::kGap, -LibraryGridView::kGap);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        const double dpr = m_view->devicePixelRatioF();
        if (tile->kind == LibraryTile::Kind::image)
            ImageThumbnailTile::paint(*painter, rect, *tile, m_view->pictureFor(*tile), dpr);
        else
            MediaVideoTile::paint(*painter, rect, *tile, m_view->pictureFor(*tile), dpr);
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
    return parent.isValid() ? 0 : int(m_tiles.size());
}

QVariant LibraryGridModel::data(const QModelIndex& index, int role) const
{
    const LibraryTile* t = tile(index.row());
    if (!t || role != Qt::DisplayRole)
        return {};
    return t->kind == LibraryTile::Kind::image ? t->image.name() : t->video.displayName;
}

const LibraryTile* LibraryGridModel::tile(int row) const
{
    return row >= 0 && row < m_tiles.size() ? &m_tiles[row] : nullptr;
}

void LibraryGridModel::setTiles(QList<LibraryTile> tiles)
{
    if (tiles == m_tiles)
        return;
    bool sameItems = tiles.size() == m_tiles.size();
    for (qsizetype i = 0; sameItems && i < tiles.size(); ++i)
        sameItems = tiles[i].kind == m_tiles[i].kind && tiles[i].image.id == m_tiles[i].image.id
            && tiles[i].video.id == m_tiles[i].video.id;
    if (sameItems) {
        m_tiles = std::move(tiles);
        emit dataChanged(index(0), index(int(m_tiles.size()) - 1));
        return;
    }
    beginResetModel();
    m_tiles = std::move(tiles);
    endResetModel();
}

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
    const double right = data.canDelete ? tile.right() - 6 - kButton - 4 : tile.right() - 6;
    return QRectF(right - kButton, tile.top() + 6, kButton, kButton);
}

void ImageThumbnailTile::paint(QPainter& painter, const QRectF& rect, const LibraryTile& tile,
    const QImage& thumbnail, double dpr)
{
    QPainterPath clip;
    clip.addRoundedRect(rect, kRadius, kRadius);
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(rect, QColor::fromRgba(slate800));
    if (!thumbnail.isNull()) {
        painter.drawImage(fitted(thumbnail.size(), rect), thumbnail);
    } else {
        const QRectF icon(rect.center().x() - 12, rect.center().y() - 12, 24, 24);
        AppIcon::paintIcon(painter, icon, QString::fromLatin1(kPicIcon), slate400, dpr);
    }
    QFont font = AppTypography::caption({.fontSize = 11, .fontWeight = 600}).toFont();
    paintBadge(painter, QPointF(rect.left() + 6, rect.bottom() - 6), tile.image.aspectLabel(), font,
        QColor(0, 0, 0, 150), true);
    paintRoundButton(painter, tileDeleteRect(rect, tile), kCloseIcon, dpr);
    paintRoundButton(painter, tileRenameRect(rect, tile), kPencilIcon, dpr);
    painter.restore();
    if (tile.selected) {
        paintSelection(painter, rect);
        const QRectF check(rect.right() - 28, rect.bottom() - 28, 22, 22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(sky));
        painter.drawEllipse(check);
        AppIcon::paintIcon(
            painter, check.adjusted(4, 4, -4, -4), QString::fromLatin1(kCheckIcon), white, dpr);
    }
}

QString ImageThumbnailTile::tooltip(const BackgroundImage& image)
{
    QStringList lines {image.name()};
    if (image.width > 0 && image.height > 0)
        lines.append(QStringLiteral("%1 × %2").arg(image.width).arg(image.height));
    if (image.fileSizeBytes > 0)
        lines.append(formatBytes(image.fileSizeBytes));
    return lines.join(QLatin1Char('\n'));
}

QString ImageThumbnailTile::formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes >= 1048576)
        return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
    return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 0);
}

void MediaVideoTile::paint(QPainter& painter, const QRectF& rect, const LibraryTile& tile,
    const QImage& poster, double dpr)
{
    QPainterPath clip;
    clip.addRoundedRect(rect, kRadius, kRadius);
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(rect, Qt::black);
    if (!poster.isNull()) {
        QRectF target = QRectF(QPointF(), QSizeF(poster.size()));
        if (target.width() > rect.width() || target.height() > rect.height())
            target = fitted(poster.size(), rect);
        else
            target.moveCenter(rect.center());
        painter.drawImage(target, poster);
        const QRectF circle(rect.center().x() - 18, rect.center().y() - 18, 36, 36);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 130));
        painter.drawEllipse(circle);
        AppIcon::paintIcon(
            painter, circle.adjusted(7, 7, -7, -7), QString::fromLatin1(kPlayIcon), white, dpr);
    } else {
        const QRectF icon(rect.center().x() - 15, rect.center().y() - 15, 30, 30);
        AppIcon::paintIcon(
            painter, icon, QString::fromLatin1(kPlayCircleIcon), qRgba(255, 255, 255, 178), dpr);
    }
    QFont badge = AppTypography::caption({.fontSize = 9, .fontWeight = 700}).toFont();
    paintBadge(painter, QPointF(rect.left() + 6, rect.top() + 6), QStringLiteral("VIDEO"), badge,
        QColor::fromRgba(sky), false);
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
    paintRoundButton(painter, tileDeleteRect(rect, tile), kCloseIcon, dpr);
    paintRoundButton(painter, tileRenameRect(rect, tile), kPencilIcon, dpr);
    painter.restore();
    if (tile.selected)
        paintSelection(painter, rect);
}

QString MediaVideoTile::tooltip(const MediaItem& item)
{
    QStringList lines {item.displayName};
    if (item.width && item.height)
        lines.append(QStringLiteral("%1 × %2").arg(*item.width).arg(*item.height));
    lines.append(formatBytes(item.sizeBytes));
    lines.append(QStringLiteral("On this computer"));
    return lines.join(QLatin1Char('\n'));
}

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
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSpacing(0);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_tapWait = container.read(clockProvider).createTimer(TimerMode::singleShot, [this] {
        if (auto tap = std::exchange(m_pendingTap, std::nullopt); tap && m_actions.onTap)
            m_actions.onTap(*tap);
    });
    connect(&m_images, &NetworkImageLoader::imageFinished, viewport(),
        [this] { viewport()->update(); });
    relayoutTiles();
}

LibraryGridView::~LibraryGridView() = default;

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

void LibraryGridView::relayoutTiles()
{
    // The view lays tiles out as if its scroll bar were there; leave it room.
    const int available
        = std::max(1, viewport()->width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 1);
    // Each cell carries the gap on its right and below; the last column's gap is spare.
    const int columns
        = std::max(1, int(std::ceil(double(available + kGap) / double(m_maxTileWidth + kGap))));
    const int width = std::max(40, (available + kGap) / columns - kGap);
    const QSize tile(width, int(std::round(width * 9.0 / 16.0)));
    if (tile == m_tileSize)
        return;
    m_tileSize = tile;
    setGridSize(tile + QSize(kGap, kGap));
    doItemsLayout();
}

void LibraryGridView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    relayoutTiles();
}

QRect LibraryGridView::tileRect(int row) const
{
    const QRect cell = visualRect(m_model->index(row));
    return QRect(cell.topLeft(), m_tileSize);
}

std::optional<int> LibraryGridView::rowAt(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid() || !tileRect(index.row()).contains(point))
        return std::nullopt;
    return index.row();
}

void LibraryGridView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void LibraryGridView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    if (std::exchange(m_swallowRelease, false))
        return;
    const auto row = rowAt(event->position().toPoint());
    if (!row)
        return;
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
    if (tileDeleteRect(rect, tile).contains(event->position())
        || tileRenameRect(rect, tile).contains(event->position()))
        return;
    if (m_actions.onDoubleTap)
        m_actions.onDoubleTap(tile);
}

void LibraryGridView::mouseMoveEvent(QMouseEvent* event)
{
    const auto row = rowAt(event->position().toPoint());
    viewport()->setCursor(row ? Qt::PointingHandCursor : Qt::ArrowCursor);
    event->accept();
}

bool LibraryGridView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto row = rowAt(help->pos());
        if (!row) {
            QToolTip::hideText();
            return true;
        }
        const LibraryTile& tile = *m_model->tile(*row);
        const QRectF rect = tileRect(*row);
        QString tip;
        if (tileDeleteRect(rect, tile).contains(help->pos()))
            tip = tile.kind == LibraryTile::Kind::image ? QStringLiteral("Delete image")
                                                        : QStringLiteral("Delete");
        else if (tileRenameRect(rect, tile).contains(help->pos()))
            tip = tile.kind == LibraryTile::Kind::image ? QStringLiteral("Rename image")
                                                        : QStringLiteral("Rename");
        else
            tip = tile.kind == LibraryTile::Kind::image ? ImageThumbnailTile::tooltip(tile.image)
                                                        : MediaVideoTile::tooltip(tile.video);
        QToolTip::showText(help->globalPos(), tip, viewport(), rect.toRect());
        return true;
    }
    return QListView::viewportEvent(event);
}
