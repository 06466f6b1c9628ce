/*
 * Turns the service's JSON into image and collection records, and derives a name and an aspect
 * label for an image. Only the ids are strict: without them a record throws, while other members
 * fall back to a default or stay unset. A collection reads its images with the same list reader
 * that image replies use, so one bad image fails its collection and the list around it.
 */
#include "background_image.h"

#include "core/json/json_read.h"

#include <QJsonArray>
#include <cmath>

namespace {

QString requiredImageText(const QJsonObject& json, const char* member, const char* record)
{
    const QJsonValue value = json.value(QLatin1String(member));
    // A number is refused too: "id": 7 throws rather than becoming "7". An empty text passes.
    if (!value.isString())
        throw BackgroundRecordError(
            std::string(record) + " without a text \"" + member + "\" member");
    return value.toString();
}

} // namespace

BackgroundImage BackgroundImage::fromJson(const QJsonObject& json)
{
    BackgroundImage image;
    image.id = requiredImageText(json, "id", "background image");
    image.collectionId = requiredImageText(json, "collection_id", "background image");
    image.url = json::readOptionalString(json, u"url");
    image.thumbnailUrl = json::readOptionalString(json, u"thumbnail_url");
    image.originalFilename = json::readString(json, u"original_filename", QStringLiteral("image"));
    image.displayName = json::readOptionalString(json, u"display_name");
    // The fit is a member of the nested collection object; without that object it stays unset.
    if (const auto collection = json::readOptionalObject(json, u"collection"))
        image.defaultFitMode = json::readOptionalString(*collection, u"default_fit_mode");
    image.width = json::readInt(json, u"width");
    image.height = json::readInt(json, u"height");
    image.fileSizeBytes = json::readInt64(json, u"file_size_bytes");
    return image;
}

QString BackgroundImage::name() const
{
    if (displayName && !displayName->isEmpty())
        return *displayName;
    // "sunset.final.jpg" has its last dot at 12 and gives "sunset.final". A name without a dot
    // gives -1 and stays whole.
    const qsizetype dot = originalFilename.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        return originalFilename.left(dot);
    return originalFilename;
}

QString BackgroundImage::aspectLabel() const
{
    // Keeps the division below from dividing by zero. A width of 0 with a real height goes on and
    // ends as "portrait".
    if (height == 0)
        return QStringLiteral("unknown");
    const double ratio = double(width) / double(height);
    constexpr double wide = 16.0 / 9.0;
    // Within 5 % of 1.778, about 1.69 to 1.87. Tested first, so that 1366 × 768, a hair above
    // 16:9, is not taken for "wide".
    if (std::abs(ratio - wide) / wide < 0.05)
        return QStringLiteral("16:9");
    if (ratio < 0.95)
        return QStringLiteral("portrait");
    if (std::abs(ratio - 1.0) < 0.05)
        return QStringLiteral("square");
    // The 16:9 band is already gone here: 2560 × 1080 (2.37) is "wide", 1280 × 800 (1.6) falls
    // through to "landscape".
    if (ratio >= wide)
        return QStringLiteral("wide");
    return QStringLiteral("landscape");
}

ImageCollection ImageCollection::fromJson(const QJsonObject& json)
{
    ImageCollection collection;
    collection.id = requiredImageText(json, "id", "image collection");
    collection.name = json::readString(json, u"name", QStringLiteral("Untitled"));
    collection.isSystem = json::readBool(json, u"is_system");
    collection.position = json::readInt(json, u"position");
    collection.defaultFitMode = json::readOptionalString(json, u"default_fit_mode");
    // Read on its own, not counted from `images`, so the two may differ.
    collection.imageCount = json::readInt(json, u"image_count");
    collection.images = backgroundImagesFromJson(json::readArray(json, u"images"));
    return collection;
}

QList<BackgroundImage> backgroundImagesFromJson(const QJsonArray& array)
{
    QList<BackgroundImage> images;
    for (const QJsonValue& element : array)
        if (element.isObject())
            images.append(BackgroundImage::fromJson(element.toObject()));
    return images;
}

QList<ImageCollection> imageCollectionsFromJson(const QJsonArray& array)
{
    QList<ImageCollection> collections;
    for (const QJsonValue& element : array)
        if (element.isObject())
            collections.append(ImageCollection::fromJson(element.toObject()));
    return collections;
}
