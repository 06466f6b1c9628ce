#pragma once

#include "features/media/models/background_image.h"
#include "platform/state/provider.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

class ApiClient;

// The client of the service's background-image collections. Every call passes the client's
// errors on unchanged; a reply without the record it should carry fails with
// BackgroundRecordError.
class BackgroundLibraryRepository {
public:
    explicit BackgroundLibraryRepository(ApiClient& api)
        : m_api(api)
    { }

    QCoro::Task<QList<ImageCollection>> listCollections();
    QCoro::Task<QList<BackgroundImage>> listImages(QString collectionId);
    QCoro::Task<QList<BackgroundImage>> searchImages(QString query);
    QCoro::Task<ImageCollection> createCollection(QString name);
    QCoro::Task<ImageCollection> renameCollection(QString id, QString name);
    QCoro::Task<void> deleteCollection(QString id);
    QCoro::Task<BackgroundImage> uploadImage(
        QByteArray bytes, QString collectionId, QString fileName);
    QCoro::Task<void> deleteImage(QString imageId);
    QCoro::Task<BackgroundImage> renameImage(QString imageId, QString displayName);

private:
    ApiClient& m_api;
};

extern const ObjectProvider<BackgroundLibraryRepository> backgroundLibraryRepositoryProvider;
