#pragma once

#include "features/media/models/background_image.h"
#include "platform/state/async_holder.h"
#include "platform/state/notifier.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>

struct BackgroundLibraryState {
    QList<ImageCollection> collections;
    std::optional<QString> activeCollectionId;
    QList<BackgroundImage> images;
    bool loadingImages = false;

    struct Changes {
        std::optional<QList<ImageCollection>> collections;
        std::optional<std::optional<QString>> activeCollectionId;
        std::optional<QList<BackgroundImage>> images;
        std::optional<bool> loadingImages;
    };
    BackgroundLibraryState copyWith(Changes changes) const;

    // None without an open collection; else the open one, or the first when its id is gone.
    std::optional<ImageCollection> activeCollection() const;

    bool operator==(const BackgroundLibraryState&) const = default;
};

// The cloud background library as the media panel and the picker show it. Each operation
// changes the service first and then applies the reply to the value current at that moment,
// so overlapping operations keep each other's changes; service errors reach the caller and
// leave the state alone.
class BackgroundLibrary : public Notifier<AsyncValue<BackgroundLibraryState>> {
    Q_OBJECT
public:
    explicit BackgroundLibrary(Ref& ref);

    // Opens the collection and fetches its images; a reply for a collection no longer open is
    // dropped. A failed fetch puts the holder into its error state instead of throwing.
    QCoro::Task<void> selectCollection(QString collectionId);
    QCoro::Task<void> refreshActive();
    QCoro::Task<BackgroundImage> uploadImage(
        QByteArray bytes, QString collectionId, QString fileName);
    QCoro::Task<void> deleteImage(BackgroundImage image);
    QCoro::Task<void> renameImage(BackgroundImage image, QString displayName);
    QCoro::Task<ImageCollection> createCollection(QString name);
    QCoro::Task<void> renameCollection(QString collectionId, QString name);
    QCoro::Task<void> deleteCollection(QString collectionId);

    static constexpr int kMaxImageCount = 1 << 30;
    // The list with the collection's image count moved by `delta`, held within 0 .. 2^30.
    static QList<ImageCollection> bumpCount(
        const QList<ImageCollection>& collections, const QString& collectionId, int delta);

private:
    static QCoro::Task<void> build(QPointer<BackgroundLibrary> self);
    // The value to change: none while loading; the error rethrown when the holder failed.
    std::optional<BackgroundLibraryState> current() const;
    void apply(BackgroundLibraryState next);
};

extern const NotifierProvider<BackgroundLibrary> backgroundLibraryProvider;
