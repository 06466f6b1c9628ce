#pragma once

#include "features/media/widgets/image_drop_zone.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class ProviderContainer;

// Opens the platform's picker for one image and answers the chosen file, or none. Tests put a
// scripted one in place.
using ImagePicker = std::function<QCoro::Task<std::optional<DroppedFile>>(QWidget* context)>;
extern const ValueProvider<ImagePicker> imagePickerProvider;

// What an upload run reports to the screen that started it. A run stops touching the screen
// once `host` is gone.
struct UploadHost {
    QPointer<QWidget> host;
    std::function<bool()> isUploading;
    std::function<void(bool)> setUploading;
    std::function<void(std::optional<QString>)> setLabel;
};

// The host of a widget that shows a run as its own busy flag and a line on its drop zone;
// `changed` redraws it after the flag moves. Nothing is touched once the widget is gone.
UploadHost busyUploadHost(QWidget* widget, bool* uploading, std::optional<QString>* label,
    ImageDropZone* dropZone, std::function<void()> changed);

// Uploads the files one after another into the collection, with a toast for each failure and
// one for the count that went up. Does nothing while another run is going.
QCoro::Task<void> uploadImageFiles(
    ProviderContainer& container, UploadHost host, QString collectionId, QList<DroppedFile> files);
