#include "media_library.h"

#include "core/async/async.h"
#include "features/media/data/media_repository.h"
#include "features/media/providers/media_providers.h"
#include "features/media/services/media_folder.h"
#include "features/media/services/media_importer.h"
#include "features/media/services/media_poster.h"
#include "features/media/services/media_reconciler.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/state/ref.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QtDebug>

bool isPlainMediaFileName(const QString& relPath)
{
    return !relPath.isEmpty() && relPath != QLatin1String(".") && relPath != QLatin1String("..")
        && !relPath.contains(QLatin1Char('/')) && !relPath.contains(QLatin1Char('\\'))
        && !relPath.contains(QChar(0));
}

MediaLibrary::MediaLibrary(Ref& ref)
    : Notifier(ref, AsyncValue<MediaLibraryState>::loading())
{
    launch(refresh(), QStringLiteral("MediaLibrary.load"));
}

QCoro::Task<void> MediaLibrary::refresh()
{
    SharedFuture<bool> started
        = SharedFuture<bool>::start(refreshAfter(QPointer<MediaLibrary>(this), m_lastRefresh));
    m_lastRefresh = started;
    co_await started.result();
}

QCoro::Task<bool> MediaLibrary::refreshAfter(
    QPointer<MediaLibrary> self, std::optional<SharedFuture<bool>> previous)
{
    if (previous)
        co_await previous->result(); // never fails
    if (!self)
        co_return false;
    if (!self->state().isLoading())
        self->setState(AsyncValue<MediaLibraryState>::loading());
    try {
        MediaLibraryState loaded = co_await load(self);
        if (self)
            self->setState(AsyncValue<MediaLibraryState>::ready(std::move(loaded)));
    } catch (...) {
        if (self)
            self->setState(AsyncValue<MediaLibraryState>::failed(std::current_exception()));
    }
    co_return true;
}

QCoro::Task<MediaLibraryState> MediaLibrary::load(QPointer<MediaLibrary> self)
{
    const MediaFolder folder = self->ref().read(mediaFolderProvider);
    const MediaFolderResult result = co_await folder.ensure();
    const std::optional<QString> path = result.path();
    if (result.status != MediaFolderStatus::ready || !path)
        co_return MediaLibraryState {};
    if (!self)
        throw std::runtime_error("the media library was closed");
    ReconcileResult reconciled
        = co_await self->ref().read(mediaReconcilerProvider).reconcile(*path);
    co_return MediaLibraryState {.folderPath = path, .items = std::move(reconciled.items)};
}

QCoro::Task<void> MediaLibrary::rename(QString id, QString displayName)
{
    QPointer<MediaLibrary> self(this);
    const MediaRepository repository = ref().read(mediaRepositoryProvider);
    co_await repository.updateDisplayName(std::move(id), std::move(displayName));
    if (self)
        co_await self->refresh();
}

QCoro::Task<void> MediaLibrary::deleteMedia(QString id)
{
    QPointer<MediaLibrary> self(this);
    const MediaRepository repository = ref().read(mediaRepositoryProvider);
    const MediaFolder folder = ref().read(mediaFolderProvider);
    const std::optional<MediaItem> row = co_await repository.getById(id);
    if (row) {
        try {
            const MediaFolderResult result = co_await folder.ensure();
            // The row names the file to delete; one that would lead out of the flat folder is
            // never followed.
            if (result.status == MediaFolderStatus::ready && result.directory
                && isPlainMediaFileName(row->relPath)) {
                const QString file = result.directory->filePath(row->relPath);
                const QFileInfo info(file);
                if (info.exists() || info.isSymLink())
                    QFile::remove(file);
            }
        } catch (...) {
            // The row goes all the same; the next reconciliation finds a file left behind.
            UncaughtErrors::logSwallowed("[media] removing a deleted item's file");
        }
    }
    co_await repository.remove(id);
    if (self)
        co_await self->refresh();
}

QCoro::Task<QList<ImportResult>> MediaLibrary::importFiles(
    QStringList files, std::optional<QString> collectionId)
{
    QPointer<MediaLibrary> self(this);
    const MediaFolder folder = ref().read(mediaFolderProvider);
    const MediaFolderResult result = co_await folder.ensure();
    if (result.status != MediaFolderStatus::ready || !result.directory)
        co_return {};
    QList<ImportResult> results;
    for (const QString& file : files) {
        if (!self)
            co_return results;
        results.append(co_await self->ref()
                           .read(mediaImporterProvider)
                           .import(file, *result.directory, collectionId));
    }
    if (!self)
        co_return results;
    co_await self->refresh();
    if (self)
        launch(self->ensurePosters(), QStringLiteral("MediaLibrary.ensurePosters"));
    co_return results;
}

QCoro::Task<void> MediaLibrary::ensurePosters()
{
    if (m_postersRunning)
        co_return;
    m_postersRunning = true;
    QPointer<MediaLibrary> self(this);
    const auto clearMark = qScopeGuard([self] {
        if (self)
            self->m_postersRunning = false;
    });
    try {
        const MediaRepository repository = ref().read(mediaRepositoryProvider);
        const MediaFolder folder = ref().read(mediaFolderProvider);
        const MediaFolderResult result = co_await folder.ensure();
        if (result.status != MediaFolderStatus::ready || !result.directory)
            co_return;
        const QDir directory = *result.directory;
        const QList<MediaItem> videos = co_await repository.getAll(MediaType::video);
        bool changed = false;
        for (const MediaItem& video : videos) {
            if (!self)
                co_return;
            if (video.posterPath && !video.posterPath->isEmpty()
                && QFileInfo::exists(*video.posterPath))
                continue;
            const QString file = directory.filePath(video.relPath);
            if (!QFileInfo::exists(file))
                continue;
            const std::optional<QString> poster
                = co_await self->ref().read(mediaPosterProvider).generate(file, video.id);
            if (poster) {
                co_await repository.updatePoster(video.id, *poster);
                changed = true;
            }
        }
        if (changed && self)
            co_await self->refresh();
    } catch (...) {
        qDebug().noquote() << QStringLiteral("ensurePosters failed: ")
                + describeException(std::current_exception());
    }
}

const NotifierProvider<MediaLibrary> mediaLibraryProvider {
    "mediaLibraryProvider", [](Ref& ref) { return std::make_unique<MediaLibrary>(ref); }};
