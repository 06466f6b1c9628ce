/*
 * Turns each operation on the cloud background library into one request and its JSON reply into
 * records. The methods build a path, await the client and pass the reply to the readers of
 * background_image.h; the two deletes return nothing. Lists are read from an array member, single
 * records through requiredMember(). No result is kept between calls, so a caller's earlier list
 * does not change after a create, rename or delete.
 */
#include "background_library_repository.h"

#include "core/json/json_read.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "platform/state/ref.h"

namespace {

QString collectionsPath()
{
    return QStringLiteral("/api/v1/image-collections");
}

ApiPath collectionPath(const QString& id)
{
    return std::move(ApiPath(QStringLiteral("/api/v1/image-collections")).segment(id));
}

// An absent member, a null and an array all fail isObject(). {"collection": null} therefore throws
// with the member's name in the message, before fromJson() could complain of a missing id.
QJsonObject requiredMember(const QJsonObject& reply, const char* member)
{
    const QJsonValue value = reply.value(QLatin1String(member));
    if (!value.isObject())
        throw BackgroundRecordError(std::string("the reply has no \"") + member + "\" object");
    return value.toObject();
}

} // namespace

QCoro::Task<QList<ImageCollection>> BackgroundLibraryRepository::listCollections()
{
    const QJsonObject reply = co_await m_api.get(collectionsPath());
    // Elements that are not objects are skipped, but one collection without a text id fails the
    // whole list.
    co_return imageCollectionsFromJson(json::readArray(reply, u"collections"));
}

// The arguments come by value so that the coroutine has its own copies; the caller's strings may
// go away while the request runs.
QCoro::Task<QList<BackgroundImage>> BackgroundLibraryRepository::listImages(QString collectionId)
{
    const QString path = collectionPath(collectionId).segment(QStringLiteral("images"));
    const QJsonObject reply = co_await m_api.get(path);
    co_return backgroundImagesFromJson(json::readArray(reply, u"images"));
}

QCoro::Task<QList<BackgroundImage>> BackgroundLibraryRepository::searchImages(QString query)
{
    const QString path = ApiPath(QStringLiteral("/api/v1/background-images/search"))
                             .query(QStringLiteral("q"), query);
    const QJsonObject reply = co_await m_api.get(path);
    co_return backgroundImagesFromJson(json::readArray(reply, u"images"));
}

QCoro::Task<ImageCollection> BackgroundLibraryRepository::createCollection(QString name)
{
    QJsonObject body;
    body.insert(QLatin1String("name"), name);
    const QJsonObject reply = co_await m_api.post(collectionsPath(), body);
    // The record is read from the reply rather than built from `name`, so the caller gets the id
    // and whatever name the service reports.
    co_return ImageCollection::fromJson(requiredMember(reply, "collection"));
}

QCoro::Task<ImageCollection> BackgroundLibraryRepository::renameCollection(QString id, QString name)
{
    QJsonObject body;
    body.insert(QLatin1String("name"), name);
    const QJsonObject reply = co_await m_api.patch(collectionPath(id), body);
    co_return ImageCollection::fromJson(requiredMember(reply, "collection"));
}

QCoro::Task<void> BackgroundLibraryRepository::deleteCollection(QString id)
{
    const QString path = collectionPath(id);
    co_await m_api.del(path);
}

QCoro::Task<BackgroundImage> BackgroundLibraryRepository::uploadImage(
    QByteArray bytes, QString collectionId, QString fileName)
{
    const QString path = collectionPath(collectionId).segment(QStringLiteral("images"));
    // The bytes are moved on because nothing here needs them after this call.
    const QJsonObject reply = co_await m_api.uploadFile(path, std::move(bytes), fileName);
    co_return BackgroundImage::fromJson(requiredMember(reply, "image"));
}

QCoro::Task<void> BackgroundLibraryRepository::deleteImage(QString imageId)
{
    const QString path = ApiPath(QStringLiteral("/api/v1/background-images")).segment(imageId);
    co_await m_api.del(path);
}

QCoro::Task<BackgroundImage> BackgroundLibraryRepository::renameImage(
    QString imageId, QString displayName)
{
    QJsonObject body;
    body.insert(QLatin1String("display_name"), displayName);
    // Renaming goes through the media items path, unlike deleteImage(), yet the record still comes
    // back under "image".
    const QString path = ApiPath(QStringLiteral("/api/v1/media/items")).segment(imageId);
    const QJsonObject reply = co_await m_api.patch(path, body);
    co_return BackgroundImage::fromJson(requiredMember(reply, "image"));
}

const ObjectProvider<BackgroundLibraryRepository> backgroundLibraryRepositoryProvider {
    "backgroundLibraryRepositoryProvider", [](Ref& ref) {
        // The repository keeps a bare reference to the client, so it must not outlive it.
        return std::make_unique<BackgroundLibraryRepository>(ref.watch(apiClientProvider));
    }};
