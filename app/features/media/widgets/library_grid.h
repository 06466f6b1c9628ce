#pragma once

#include "features/media/models/background_image.h"
#include "features/media/models/media_item.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class ClockTimer;
class NetworkImageLoader;
class ProviderContainer;

// One tile of the media grid: a cloud image or a local video, with what the tile offers.
struct LibraryTile {
    enum class Kind { image, video };
    Kind kind = Kind::image;
    BackgroundImage image;
    MediaItem video;
    // The video's absolute path.
    QString videoPath;
    bool selected = false;
    bool canRename = false;
    bool canDelete = false;

    bool operator==(const LibraryTile&) const = default;
};

class LibraryGridModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Replaces the tiles; an equal list changes nothing, a list of the same items only
    // repaints, anything else resets the view.
    void setTiles(QList<LibraryTile> tiles);
    const QList<LibraryTile>& tiles() const { return m_tiles; }
    const LibraryTile* tile(int row) const;

private:
    QList<LibraryTile> m_tiles;
};

// A cloud image's tile: the thumbnail letterboxed on dark slate, its aspect badge, the rename
// and delete buttons and the selection mark.
class ImageThumbnailTile {
public:
    static void paint(QPainter& painter, const QRectF& rect, const LibraryTile& tile,
        const QImage& thumbnail, double devicePixelRatio);
    // What does not change with the selection and the buttons (the view keeps it drawn), and
    // what does. `placeholder`: the picture icon where there is no thumbnail (none while one
    // loads).
    static void paintBase(QPainter& painter, const QRectF& rect, const LibraryTile& tile,
        const QImage& thumbnail, double devicePixelRatio, bool placeholder = true);
    static void paintOverlay(
        QPainter& painter, const QRectF& rect, const LibraryTile& tile, double devicePixelRatio);
    static QString tooltip(const BackgroundImage& image);
    // 1023 -> "1023 B", 1536 -> "2 KB", 1048576 -> "1.0 MB".
    static QString formatBytes(qint64 bytes);
    static constexpr QLatin1StringView kThumbnailKeyPrefix {"bg-thumb-"};
    static QString thumbnailKey(const BackgroundImage& image)
    {
        return kThumbnailKeyPrefix + image.id;
    }
};

// A local video's tile: its poster (or a play icon) on black, the "VIDEO" badge and its name.
class MediaVideoTile {
public:
    static void paint(QPainter& painter, const QRectF& rect, const LibraryTile& tile,
        const QImage& poster, double devicePixelRatio);
    static void paintBase(QPainter& painter, const QRectF& rect, const LibraryTile& tile,
        const QImage& poster, double devicePixelRatio);
    static void paintOverlay(
        QPainter& painter, const QRectF& rect, const LibraryTile& tile, double devicePixelRatio);
    static QString tooltip(const MediaItem& item);
    // 1048575 -> "1024 KB", 1048576 -> "1.0 MB", from 1 GB on "x.xx GB".
    static QString formatBytes(qint64 bytes);
};

// Where the round buttons of a tile sit: delete at the corner, rename left of it.
QRectF tileDeleteRect(const QRectF& tile, const LibraryTile& data);
QRectF tileRenameRect(const QRectF& tile, const LibraryTile& data);

// The grid of tiles: at most `maxTileWidth` wide, 16:9, 10 px apart; only the visible tiles
// are drawn. A single tap is reported once the double-click interval has passed without a
// second one, on the program's clock. A thumbnail that arrives fades in, as the kit's
// animations do (so tests step it with the clock that drives them).
// Each tile is drawn once into a picture of its own (without its selection and buttons) so a
// scroll step only copies pictures; the pictures kept are bounded by the window, not by the
// number of tiles: a few screens' worth, the least recently drawn going first.
class LibraryGridView : public QListView {
    Q_OBJECT
public:
    static constexpr int kGap = 10;
    static constexpr int kFadeMs = 120;
    // Screens of drawn tiles kept, so that scrolling back over them stays a copy.
    static constexpr int kScreensKept = 6;
    static constexpr int kMinTilesKept = 48;

    struct Actions {
        std::function<void(const LibraryTile&)> onTap = {};
        std::function<void(const LibraryTile&)> onDoubleTap = {};
        std::function<void(const LibraryTile&)> onRename = {};
        std::function<void(const LibraryTile&)> onDelete = {};
        // The tile's own tooltip in place of the tile kind's (empty: the kind's).
        std::function<QString(const LibraryTile&)> tooltip = {};
    };

    LibraryGridView(
        ProviderContainer& container, int maxTileWidth, Actions actions, QWidget* parent = nullptr);
    ~LibraryGridView() override;

    LibraryGridModel* gridModel() const { return m_model; }
    QSize tileSize() const { return m_tileSize; }
    // The tile's rectangle in viewport coordinates.
    QRect tileRect(int row) const;
    // The picture a tile shows now, as loaded (null while loading or when there is none).
    QImage pictureFor(const LibraryTile& tile) const;
    // The tile drawn without its selection and buttons, kept while its picture and size stay
    // and it is among the recently drawn. `withPicture` false: as it looks before its
    // thumbnail arrives (what a fade starts from).
    QImage tileBase(const LibraryTile& tile, const QSize& box, bool withPicture = true) const;
    // How far the tile's thumbnail has faded in, 0 to 1 on an ease-in curve over kFadeMs from
    // its arrival; 1 for everything not fading.
    double fadeOpacity(const LibraryTile& tile) const;
    bool isFading() const { return !m_fades.isEmpty(); }
    // The drawn tiles kept, against their bound, and how many tiles were drawn anew.
    qint64 tileCacheBytes() const { return m_bases.totalCost(); }
    qint64 tileCacheBudgetBytes() const { return m_bases.maxCost(); }
    int tileBaseDraws() const { return m_baseDraws; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void relayoutTiles();
    void updateTileBudget();
    void thumbnailArrived(const QString& key);
    std::optional<int> rowAt(const QPoint& point) const;
    QString tooltipAt(int row, const QPoint& point) const;

    ProviderContainer& m_container;
    NetworkImageLoader& m_images;
    Clock& m_clock;
    int m_maxTileWidth;
    Actions m_actions;
    LibraryGridModel* m_model;
    QSize m_tileSize;
    // Cost: bytes.
    mutable QCache<QString, QImage> m_bases;
    mutable int m_baseDraws = 0;
    // Thumbnail key -> how far it has faded in, while it does.
    QHash<QString, double> m_fades;
    std::unique_ptr<ClockTimer> m_tapWait;
    std::optional<LibraryTile> m_pendingTap;
    bool m_swallowRelease = false;
};
