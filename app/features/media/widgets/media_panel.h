/*
 * Declares the widget that ties together browsing, searching, uploading and deleting media, and
 * the smaller widget that draws storage use. The public entry points for typing, dropping, picking
 * and refreshing return void, while the work that can wait sits in private coroutines returning
 * QCoro::Task. Both halves share the flags, labels and result lists kept as members, and tile
 * lists for the two grids are built from const methods. The accessors hand out the panel's own
 * child widgets, so callers must not delete them.
 */
#pragma once

#include "features/media/models/background_image.h"
#include "features/media/models/media_item.h"
#include "features/media/widgets/image_drop_zone.h"
#include "features/media/widgets/library_grid.h"
#include "platform/state/provider_container.h"

#include <QCoroTask>
#include <QSet>
#include <QWidget>
#include <memory>
#include <optional>

class ButtonSpinner;
class ClockTimer;
class CollectionListColumn;
class ColumnSplitGrip;
class ElidedLabel;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class OrlindeInput;
class TextEditingController;
class MediaStorageFooter;

// The console's Media tab: the cloud image collections on the left, the open collection's
// images and the local videos in one grid on the right (tap: preview, double tap: live),
// uploads by button or drop, search across all images, and the storage used.
class MediaPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSubheaderHeight = 44;
    static constexpr int kFooterHeight = 44;
    static constexpr int kMinColumn = 120;
    static constexpr int kSearchDelayMs = 300;

    MediaPanel(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);
    // Must be defined where ClockTimer is a complete type, because m_searchDelay is a unique_ptr
    // to a class only forward-declared here. Defaulting it in this header would fail to compile.
    ~MediaPanel() override;

    // bytes / 1048576 with two decimals and " MB".
    static QString formatBytes(qint64 bytes);
    static bool looksLikeImage(const QString& name, const QString& mimeType)
    {
        // The leading :: selects the free function. Without it the name would resolve to this
        // member, which would call itself without end.
        return ::looksLikeImage(name, mimeType);
    }
    static bool looksLikeVideo(const QString& name, const QString& mimeType)
    {
        return ::looksLikeVideo(name, mimeType);
    }

    // What the panel's parts and tests reach.
    LibraryGridView* grid() const { return m_grid; }
    LibraryGridView* searchGrid() const { return m_searchGrid; }
    ImageDropZone* dropZone() const { return m_dropZone; }
    CollectionListColumn* collectionColumn() const { return m_collections; }
    ColumnSplitGrip* grip() const { return m_grip; }
    QPushButton* uploadButton() const { return m_upload; }
    QToolButton* refreshButton() const { return m_refresh; }
    OrlindeInput* searchField() const { return m_search; }
    QLabel* messageLabel() const { return m_message; }
    QLabel* searchMessageLabel() const { return m_searchMessage; }
    QLabel* bodyMessageLabel() const { return m_bodyMessage; }
    ElidedLabel* lockLabel() const { return m_lock; }
    QWidget* dropHint() const { return m_dropHint; }
    MediaStorageFooter* footer() const { return m_footer; }
    int collectionColumnWidth() const;
    bool isUploading() const { return m_uploading; }
    // Returns a reference to the live member, so the value can change under a caller that holds
    // it; copy it to keep it. No label (nullopt) is distinct from an empty one.
    const std::optional<QString>& uploadLabel() const { return m_uploadLabel; }
    const std::optional<QString>& selectedImageId() const { return m_selectedImageId; }
    const QString& query() const { return m_query; }
    bool isSearching() const { return m_searching; }
    const QSet<QString>& prefetchedKeys() const { return m_prefetchedKeys; }

    void onSearchChanged(const QString& text);
    void handleDropped(QList<DroppedFile> files);
    void pickAndUpload();
    void refreshActive();
    void dragGrip(double delta);
    void endGripDrag();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildBody();
    QWidget* buildCollectionColumn(QWidget* body);
    QWidget* buildLibraryColumn(QWidget* body);
    QWidget* buildLibrarySubheader(QWidget* library);
    OrlindeInput* buildSearchField(QWidget* subheader);
    QWidget* buildGridArea();
    QWidget* buildDropHint(QWidget* gridArea);
    QWidget* buildSearchArea();
    void watchProviders();
    void refresh();
    void relayoutColumns();
    void prefetchActive();
    void imageTap(const BackgroundImage& image, bool live);
    void applyCollectionFitHint(const BackgroundImage& image);
    void renameImage(const BackgroundImage& image);
    void confirmDeleteImage(const BackgroundImage& image);
    void renameVideo(const MediaItem& item);
    void confirmDeleteVideo(const MediaItem& item);
    void runSearch(const QString& query);
    QList<LibraryTile> gridTiles() const;
    QList<LibraryTile> searchTiles() const;
    QString videoPath(const MediaItem& item) const;
    // Can be empty, so test the result before reading it.
    std::optional<ImageCollection> activeCollection() const;
    // Coroutine arguments are taken by value so that they live in the coroutine's frame; a
    // reference could dangle after the first suspension. The frame holds only a bare this pointer,
    // which does not keep the panel alive across a co_await.
    QCoro::Task<void> uploadFiles(QString collectionId, QList<DroppedFile> files);
    // The collection is optional here but required by uploadFiles, so videos can be imported with
    // none given.
    QCoro::Task<void> importVideos(QList<DroppedFile> files, std::optional<QString> collectionId);
    QCoro::Task<void> dropFlow(QList<DroppedFile> files);
    QCoro::Task<void> pickFlow(QString collectionId);
    QCoro::Task<void> refreshFlow();
    QCoro::Task<void> searchFlow(QString query);
    QCoro::Task<void> warnLargeVideo(QString path);
    // Fills in the caller's Actions object through the reference, with search telling the two
    // grids apart.
    void tileActions(LibraryGridView::Actions& actions, bool search);

    // Held by reference, so the container must outlive the panel.
    ProviderContainer& m_container;
    bool m_isDark;
    std::vector<ProviderSubscription> m_subs;

    bool m_uploading = false;
    std::optional<QString> m_uploadLabel;
    std::optional<QString> m_selectedImageId;
    // Kept apart from m_uploading and m_searching, so that each kind of work can be tracked while
    // another runs.
    bool m_refreshing = false;
    // As a set, it holds a key once however often it is added.
    QSet<QString> m_prefetchedKeys;
    // Empty is a state of its own, distinct from a ratio of 0.0.
    std::optional<double> m_dragRatio;
    QString m_query;
    QList<BackgroundImage> m_searchResults;
    bool m_searching = false;
    std::unique_ptr<ClockTimer> m_searchDelay;
    QString m_pendingSearch;

    // These widget pointers have no initializers, so each must be assigned before anything reads
    // it, including the accessors above.
    QStackedWidget* m_bodyStack;
    QLabel* m_bodyMessage;
    QWidget* m_bodySpinner;
    QWidget* m_gridSpinner;
    QWidget* m_searchSpinner;
    ButtonSpinner* m_uploadSpinner;
    ButtonSpinner* m_refreshSpinner;
    QWidget* m_collectionWrap;
    CollectionListColumn* m_collections;
    ColumnSplitGrip* m_grip;
    TextEditingController* m_searchText;
    OrlindeInput* m_search;
    QToolButton* m_clearSearch;
    QPushButton* m_upload;
    ElidedLabel* m_lock;
    QToolButton* m_refresh;
    QStackedWidget* m_contentStack;
    QWidget* m_dropHint;
    ImageDropZone* m_dropZone;
    QStackedWidget* m_gridStack;
    LibraryGridView* m_grid;
    QLabel* m_message;
    LibraryGridView* m_searchGrid;
    QStackedWidget* m_searchStack;
    QLabel* m_searchMessage;
    MediaStorageFooter* m_footer;
};

// The storage bar and figures under the library, with the tap hint at the right.
class MediaStorageFooter : public QWidget {
    Q_OBJECT
public:
    MediaStorageFooter(bool isDark, bool showHint, QWidget* parent = nullptr);
    // Both arguments have the same type, so the compiler won't catch a swap. They are 64-bit
    // because 3 GB, 3221225472 bytes, is past the 32-bit signed maximum of 2147483647.
    void setFigures(qint64 usedBytes, qint64 limitBytes);
    double fraction() const;
    QRgb barColor() const;
    // The format member below is a std::function with no initializer; calling it while empty
    // throws std::bad_function_call. Assigning it does not trigger a repaint by itself.
    QString figuresText() const;
    // The panel writes sizes in MB with two decimals; the picker in B, KB, MB or GB.
    std::function<QString(qint64)> format;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_isDark;
    bool m_showHint;
    qint64 m_used = 0;
    // Starts at 1 so that used divided by limit is 0 / 1 = 0 before any figures arrive, where a 0
    // would mean dividing by zero.
    qint64 m_limit = 1;
};
