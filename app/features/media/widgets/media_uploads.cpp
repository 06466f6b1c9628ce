/*
 * Lets the user pick an image, and sends a list of image files to the background library one by
 * one. An UploadHost carries progress back to the screen, and busyUploadHost() builds one from a
 * widget's own flag, label and drop zone. uploadImageFiles() raises the flag, renews the label
 * before each file and resets both at the end. The screen may close while a file is being sent, so
 * its QPointer is tested again before each later use.
 */
#include "media_uploads.h"

#include "core/services/api_exception.h"
#include "core/ui/app_notification.h"
#include "features/media/providers/background_library.h"
#include "platform/state/provider_container.h"

#include <QCoroSignal>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QScopeGuard>

namespace {

QCoro::Task<std::optional<DroppedFile>> pickWithDialog(QWidget* context)
{
    // The dialog frees itself on close, so it is held in a QPointer and tested before its files
    // are read. open() does not block; the coroutine waits for finished.
    QPointer<QFileDialog> dialog = new QFileDialog(context, QStringLiteral("Choose an image"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.jpg *.jpeg *.png *.webp)"));
    dialog->open();
    const int chosen = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog || chosen != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    const QString path = dialog->selectedFiles().constFirst();
    co_return DroppedFile {QFileInfo(path).fileName(), path,
        QMimeDatabase().mimeTypeForFile(path).name(), std::nullopt};
}

// Takes the part after the last slash: "/tmp/a/cat.png" gives "cat.png", and a name without a
// slash comes back whole.
QString fileNameOf(const DroppedFile& file)
{
    const QString source = file.path.isEmpty() ? file.name : file.path;
    return source.section(QLatin1Char('/'), -1);
}

} // namespace

const ValueProvider<ImagePicker> imagePickerProvider {
    "imagePickerProvider", [](Ref&) { return ImagePicker(&pickWithDialog); }};

// The raw pointers are followed only while the widget lives, so what they point to must last as
// long as it does. `changed` must hold a function, since it is called without a test.
UploadHost busyUploadHost(QWidget* widget, bool* uploading, std::optional<QString>* label,
    ImageDropZone* dropZone, std::function<void()> changed)
{
    const QPointer<QWidget> alive(widget);
    return {.host = alive,
        .isUploading = [alive, uploading] { return alive && *uploading; },
        .setUploading =
            [alive, uploading, changed = std::move(changed)](bool on) {
                if (!alive)
                    return;
                *uploading = on;
                changed();
            },
        .setLabel =
            [alive, label, dropZone](std::optional<QString> text) {
                if (!alive)
                    return;
                *label = std::move(text);
                dropZone->setBusyText(*label);
            }};
}

QCoro::Task<void> uploadImageFiles(
    ProviderContainer& container, UploadHost host, QString collectionId, QList<DroppedFile> files)
{
    if (host.isUploading() || files.isEmpty())
        co_return;
    const int count = int(files.size());
    // Raised before the first co_await, so a second call made while a file is being sent finds
    // isUploading() true and returns.
    host.setUploading(true);
    host.setLabel(count == 1 ? QStringLiteral("Uploading %1…").arg(fileNameOf(files.first()))
                             : QStringLiteral("Uploading 1 of %1…").arg(count));
    // Runs on each way out from here, the early co_return included. The reference holds because
    // `host` is a by-value parameter, kept in the coroutine frame.
    const auto end = qScopeGuard([&host] {
        if (host.host) {
            host.setUploading(false);
            host.setLabel(std::nullopt);
        }
    });
    int uploaded = 0;
    for (int i = 0; i < count; ++i) {
        const DroppedFile& file = files[i];
        const QString name = fileNameOf(file);
        // The third of five files reads "Uploading 3 of 5 (cat.png)…". The name goes in last, so a
        // "%1" inside it is not taken for a placeholder.
        if (host.host)
            host.setLabel(count == 1
                    ? QStringLiteral("Uploading %1…").arg(name)
                    : QStringLiteral("Uploading %1 of %2 (%3)…").arg(i + 1).arg(count).arg(name));
        QString reason;
        try {
            QByteArray bytes;
            // Bytes already in memory win over the path. An unreadable file throws, which ends in
            // the general catch below as "upload failed".
            if (file.bytes) {
                bytes = *file.bytes;
            } else {
                QFile source(file.path);
                if (!source.open(QIODevice::ReadOnly))
                    throw std::runtime_error("unreadable file");
                bytes = source.readAll();
            }
            co_await container.read(backgroundLibraryProvider)
                .uploadImage(std::move(bytes), collectionId, name);
            ++uploaded;
            continue;
        } catch (const ApiException& error) {
            reason = error.statusCode == 413
                ? QStringLiteral("Storage limit reached — delete some images first")
                : error.message;
        } catch (...) {
            reason = QStringLiteral("upload failed");
        }
        // With the screen gone there is nowhere to show the error, and the run ends at this
        // failure. Files that succeed carry on without a screen.
        if (!host.host)
            co_return;
        AppNotification::error(host.host, name + QStringLiteral(": ") + reason);
    }
    if (host.host)
        AppNotification::success(host.host,
            uploaded == 1 ? QStringLiteral("Image uploaded")
                          : QStringLiteral("%1 images uploaded").arg(uploaded));
}
