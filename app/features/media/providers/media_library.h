#pragma once

#include "core/async/shared_future.h"
#include "features/media/models/media_item.h"
#include "features/media/services/media_importer.h"
#include "platform/state/async_holder.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What the media panel and the background picker show of the local library.
struct MediaLibraryState {
    // The media folder's path while it is ready; none otherwise (the library is then empty).
    std::optional<QString> folderPath;
    // The rows whose files are present, by lower-cased display name.
    QList<MediaItem> items;

    bool operator==(const MediaLibraryState&) const = default;
};

// The one holder through which the program sees and changes the local media library: built
// on first use and kept as long as the program runs. Its state is loading, the library, or the
// error of the last reconciliation. Every operation looks at the folder again first, so a
// folder removed or fixed meanwhile is noticed at once.
class MediaLibrary : public Notifier<AsyncValue<MediaLibraryState>> {
    Q_OBJECT
public:
    explicit MediaLibrary(Ref& ref);

    // Reloads from the folder and the database. Refreshes run one after another, each on the
    // rows the one before wrote, so the state is that of the newest request. Never throws.
    QCoro::Task<void> refresh();
    // Renames the row only; the file keeps its name.
    QCoro::Task<void> rename(QString id, QString displayName);
    // Deletes the file and the row, then refreshes. The poster file stays.
    QCoro::Task<void> deleteMedia(QString id);
    // Imports the files one after another, in the given order, then refreshes and starts the
    // posters. A folder that is not ready imports nothing. An error the importer passes on ends
    // the loop and reaches the caller (what came before stays, unrefreshed).
    QCoro::Task<QList<ImportResult>> importFiles(
        QStringList files, std::optional<QString> collectionId = std::nullopt);
    // Makes the posters that are missing, one video at a time. A call made while a run is in
    // progress returns at once. Never throws.
    QCoro::Task<void> ensurePosters();

    bool posterRunInProgress() const { return m_postersRunning; }

private:
    static QCoro::Task<bool> refreshAfter(
        QPointer<MediaLibrary> self, std::optional<SharedFuture<bool>> previous);
    static QCoro::Task<MediaLibraryState> load(QPointer<MediaLibrary> self);

    std::optional<SharedFuture<bool>> m_lastRefresh;
    bool m_postersRunning = false;
};

extern const NotifierProvider<MediaLibrary> mediaLibraryProvider;

// Whether a stored relative path is a bare file name inside the media folder (the folder is
// flat): no separator, not "." or "..", not empty. Only such a path is ever used to delete.
bool isPlainMediaFileName(const QString& relPath);
