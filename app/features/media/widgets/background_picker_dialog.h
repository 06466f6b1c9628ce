/*
 * Lets the user choose either a background image or a local video and reports the outcome through
 * one callback, as an optional PickedBackground. The constructor is private, so outside code gets
 * a dialog through the static open. Image and video choices sit in two separate optionals, each
 * readable while the dialog is up. Uploading and file picking are coroutines, so control returns
 * to the event loop while they wait.
 */
#pragma once

#include "core/ui/scrim_card.h"
#include "features/media/models/background_image.h"
#include "features/media/models/media_item.h"
#include "features/media/models/picked_background.h"
#include "features/media/widgets/image_drop_zone.h"
#include "platform/state/provider_container.h"

#include <QCoroTask>
#include <QSet>
#include <functional>
#include <optional>

class ButtonSpinner;
class CollectionListColumn;
class ImageDropZone;
class LibraryGridView;
class MediaStorageFooter;
class QLabel;
class QPushButton;
class QStackedWidget;

// The background picker: the cloud collections beside a grid of the open collection's images
// and the local videos; "Use as background" hands back the choice. The library can be changed
// on the spot (collections, uploads, drops, image deletions). Modal over its window; a click
// outside, Escape, the close icon and "Cancel" close it without a choice.
class BackgroundPickerDialog : public ScrimCard {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 1000;
    static constexpr int kMaxHeight = 720;

    // The container is taken by reference and kept as one, so it has to outlive the dialog. The
    // optional in onDone lets the receiver tell a choice from none.
    static BackgroundPickerDialog* open(QWidget* context, ProviderContainer& container,
        std::function<void(std::optional<PickedBackground>)> onDone);
    ~BackgroundPickerDialog() override;

    // B, KB (no decimals), MB (one), GB (two).
    static QString formatBytes(qint64 bytes);

    void selectImage(const BackgroundImage& image);
    void selectVideo(const MediaItem& item);
    void confirm();
    void cancel();
    void handleDropped(QList<DroppedFile> files);
    void pickAndUpload();

    // Both selection getters return a reference to the dialog's own member. A caller that needs
    // the value after the selection changes, or after the dialog is gone, has to copy it.
    const std::optional<BackgroundImage>& selectedImage() const { return m_image; }
    const std::optional<MediaItem>& selectedVideo() const { return m_video; }
    bool isUploading() const { return m_uploading; }
    const QSet<QString>& warmedKeys() const { return m_warmed; }
    QPushButton* useButton() const { return m_use; }
    QPushButton* uploadButton() const { return m_upload; }
    LibraryGridView* grid() const { return m_grid; }
    ImageDropZone* dropZone() const { return m_dropZone; }
    CollectionListColumn* collectionColumn() const { return m_collections; }
    QLabel* messageLabel() const { return m_message; }
    MediaStorageFooter* footer() const { return m_footer; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    BackgroundPickerDialog(QWidget* window, ProviderContainer& container,
        std::function<void(std::optional<PickedBackground>)> onDone);
    void refresh();
    void prefetchActive();
    void finish(std::optional<PickedBackground> picked);
    // The arguments are taken by value because a coroutine keeps its parameters in its own frame.
    // A reference could dangle once the caller returns at the first suspension.
    QCoro::Task<void> uploadFiles(QString collectionId, QList<DroppedFile> files);
    QCoro::Task<void> pickFlow(QString collectionId);
    void confirmDeleteImage(const BackgroundImage& image);
    void sizeCard();

    ProviderContainer& m_container;
    std::function<void(std::optional<PickedBackground>)> m_onDone;
    std::vector<ProviderSubscription> m_subs;
    std::optional<BackgroundImage> m_image;
    std::optional<MediaItem> m_video;
    bool m_uploading = false;
    // An optional, so that having no label stays distinct from having an empty one.
    std::optional<QString> m_uploadLabel;
    QSet<QString> m_warmed;
    bool m_done = false;
    bool m_isDark = false;

    // Raw pointers that start null and delete nothing themselves. A widget placed under the dialog
    // is deleted by Qt along with its parent.
    QWidget* m_content = nullptr;
    QStackedWidget* m_body = nullptr;
    QLabel* m_bodyMessage = nullptr;
    QWidget* m_bodySpinner = nullptr;
    QWidget* m_gridSpinner = nullptr;
    ButtonSpinner* m_uploadSpinner = nullptr;
    CollectionListColumn* m_collections = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_upload = nullptr;
    ImageDropZone* m_dropZone = nullptr;
    QStackedWidget* m_gridStack = nullptr;
    LibraryGridView* m_grid = nullptr;
    QLabel* m_message = nullptr;
    MediaStorageFooter* m_footer = nullptr;
    QPushButton* m_use = nullptr;
};
