#include "background_library.h"

#include "core/async/async.h"
#include "features/auth/providers/auth_notifier.h"
#include "features/auth/providers/auth_providers.h"
#include "features/media/data/background_library_repository.h"
#include "platform/state/ref.h"

#include <algorithm>

BackgroundLibraryState BackgroundLibraryState::copyWith(Changes changes) const
{
    BackgroundLibraryState next = *this;
    if (changes.collections)
        next.collections = std::move(*changes.collections);
    if (changes.activeCollectionId)
        next.activeCollectionId = std::move(*changes.activeCollectionId);
    if (changes.images)
        next.images = std::move(*changes.images);
    if (changes.loadingImages)
        next.loadingImages = *changes.loadingImages;
    return next;
}

std::optional<ImageCollection> BackgroundLibraryState::activeCollection() const
{
    if (!activeCollectionId)
        return std::nullopt;
    for (const ImageCollection& collection : collections)
        if (collection.id == *activeCollectionId)
            return collection;
    if (collections.isEmpty())
        return std::nullopt;
    return collections.first();
}

BackgroundLibrary::BackgroundLibrary(Ref& ref)
    : Notifier(ref, AsyncValue<BackgroundLibraryState>::loading())
{
    launch(build(QPointer<BackgroundLibrary>(this)), QStringLiteral("BackgroundLibrary.build"));
}

QCoro::Task<void> BackgroundLibrary::build(QPointer<BackgroundLibrary> self)
{
    try {
        BackgroundLibraryRepository& repository
            = self->ref().read(backgroundLibraryRepositoryProvider);
        const QList<ImageCollection> collections = co_await repository.listCollections();
        if (!self)
            co_return;
        if (collections.isEmpty()) {
            self->setState(AsyncValue<BackgroundLibraryState>::ready({}));
            co_return;
        }
        const auto system = std::find_if(collections.begin(), collections.end(),
            [](const ImageCollection& c) { return c.isSystem; });
        const QString openId = system != collections.end() ? system->id : collections.first().id;
        QList<BackgroundImage> images
            = co_await self->ref().read(backgroundLibraryRepositoryProvider).listImages(openId);
        if (!self)
            co_return;
        self->setState(AsyncValue<BackgroundLibraryState>::ready(
            {collections, openId, std::move(images), false}));
    } catch (...) {
        if (self)
            self->setState(AsyncValue<BackgroundLibraryState>::failed(std::current_exception()));
    }
}

std::optional<BackgroundLibraryState> BackgroundLibrary::current() const
{
    if (state().hasError())
        std::rethrow_exception(state().error());
    if (const BackgroundLibraryState* value = state().valueOrNull())
        return *value;
    return std::nullopt;
}

void BackgroundLibrary::apply(BackgroundLibraryState next)
{
    setState(AsyncValue<BackgroundLibraryState>::ready(std::move(next)));
}

QCoro::Task<void> BackgroundLibrary::selectCollection(QString collectionId)
{
    const BackgroundLibraryState* value = state().valueOrNull();
    if (!value)
        co_return;
    apply(value->copyWith({.activeCollectionId = collectionId,
        .images = QList<BackgroundImage> {},
        .loadingImages = true}));
    QPointer<BackgroundLibrary> self(this);
    try {
        QList<BackgroundImage> images
            = co_await ref().read(backgroundLibraryRepositoryProvider).listImages(collectionId);
        if (!self)
            co_return;
        const BackgroundLibraryState* now = self->state().valueOrNull();
        if (!now || now->activeCollectionId != collectionId)
            co_return; // another collection was opened meanwhile
        self->apply(now->copyWith({.images = std::move(images), .loadingImages = false}));
    } catch (...) {
        if (self)
            self->setState(AsyncValue<BackgroundLibraryState>::failed(std::current_exception()));
    }
}

QCoro::Task<void> BackgroundLibrary::refreshActive()
{
    const BackgroundLibraryState* value = state().valueOrNull();
    if (value && value->activeCollectionId)
        co_await selectCollection(*value->activeCollectionId);
}

QList<ImageCollection> BackgroundLibrary::bumpCount(
    const QList<ImageCollection>& collections, const QString& collectionId, int delta)
{
    QList<ImageCollection> next = collections;
    for (ImageCollection& collection : next)
        if (collection.id == collectionId)
            collection.imageCount = int(std::clamp<qint64>(
                qint64(collection.imageCount) + delta, 0, qint64(kMaxImageCount)));
    return next;
}

QCoro::Task<BackgroundImage> BackgroundLibrary::uploadImage(
    QByteArray bytes, QString collectionId, QString fileName)
{
    QPointer<BackgroundLibrary> self(this);
    BackgroundLibraryRepository& repository = ref().read(backgroundLibraryRepositoryProvider);
    BackgroundImage image
        = co_await repository.uploadImage(std::move(bytes), collectionId, std::move(fileName));
    if (!self)
        co_return image;
    if (auto value = self->current()) {
        QList<BackgroundImage> images = value->images;
        if (value->activeCollectionId == collectionId)
            images.prepend(image);
        self->apply(value->copyWith(
            {.collections = bumpCount(value->collections, collectionId, 1), .images = images}));
    }
    self->ref().read(authNotifierProvider).bumpImageStorageUsed(image.fileSizeBytes);
    co_return image;
}

QCoro::Task<void> BackgroundLibrary::deleteImage(BackgroundImage image)
{
    QPointer<BackgroundLibrary> self(this);
    co_await ref().read(backgroundLibraryRepositoryProvider).deleteImage(image.id);
    if (!self)
        co_return;
    auto value = self->current();
    if (!value)
        co_return;
    QList<BackgroundImage> images = value->images;
    images.removeIf([&](const BackgroundImage& shown) { return shown.id == image.id; });
    self->apply(value->copyWith(
        {.collections = bumpCount(value->collections, image.collectionId, -1), .images = images}));
    self->ref().read(authNotifierProvider).bumpImageStorageUsed(-image.fileSizeBytes);
}

QCoro::Task<void> BackgroundLibrary::renameImage(BackgroundImage image, QString displayName)
{
    QPointer<BackgroundLibrary> self(this);
    const BackgroundImage renamed = co_await ref()
                                        .read(backgroundLibraryRepositoryProvider)
                                        .renameImage(image.id, std::move(displayName));
    if (!self)
        co_return;
    if (auto value = self->current()) {
        QList<BackgroundImage> images = value->images;
        for (BackgroundImage& shown : images)
            if (shown.id == image.id)
                shown = renamed;
        self->apply(value->copyWith({.images = images}));
    }
}

QCoro::Task<ImageCollection> BackgroundLibrary::createCollection(QString name)
{
    QPointer<BackgroundLibrary> self(this);
    ImageCollection created = co_await ref()
                                  .read(backgroundLibraryRepositoryProvider)
                                  .createCollection(std::move(name));
    if (self) {
        if (auto value = self->current()) {
            QList<ImageCollection> collections = value->collections;
            collections.append(created);
            self->apply(value->copyWith({.collections = collections}));
        }
    }
    co_return created;
}

QCoro::Task<void> BackgroundLibrary::renameCollection(QString collectionId, QString name)
{
    QPointer<BackgroundLibrary> self(this);
    const ImageCollection renamed = co_await ref()
                                        .read(backgroundLibraryRepositoryProvider)
                                        .renameCollection(collectionId, std::move(name));
    if (!self)
        co_return;
    if (auto value = self->current()) {
        QList<ImageCollection> collections = value->collections;
        for (ImageCollection& collection : collections)
            if (collection.id == collectionId)
                collection = renamed;
        self->apply(value->copyWith({.collections = collections}));
    }
}

QCoro::Task<void> BackgroundLibrary::deleteCollection(QString collectionId)
{
    QPointer<BackgroundLibrary> self(this);
    co_await ref().read(backgroundLibraryRepositoryProvider).deleteCollection(collectionId);
    if (!self)
        co_return;
    auto value = self->current();
    if (!value)
        co_return;
    QList<ImageCollection> collections = value->collections;
    collections.removeIf([&](const ImageCollection& c) { return c.id == collectionId; });
    if (value->activeCollectionId != collectionId) {
        self->apply(value->copyWith({.collections = collections}));
        co_return;
    }
    std::optional<QString> nextOpen;
    if (!collections.isEmpty())
        nextOpen = collections.first().id;
    self->apply(value->copyWith({.collections = collections,
        .activeCollectionId = nextOpen,
        .images = QList<BackgroundImage> {}}));
}

const NotifierProvider<BackgroundLibrary> backgroundLibraryProvider {"backgroundLibraryProvider",
    AutoDispose {}, [](Ref& ref) { return std::make_unique<BackgroundLibrary>(ref); }};
