#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

// A service reply whose record lacks a member it cannot do without.
class BackgroundRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One picture of the cloud background library, as the service describes it.
struct BackgroundImage {
    QString id;
    QString collectionId;
    std::optional<QString> url;
    std::optional<QString> thumbnailUrl;
    QString originalFilename = QStringLiteral("image");
    std::optional<QString> displayName;
    // The fit its collection suggests, carried with the image.
    std::optional<QString> defaultFitMode;
    int width = 0;
    int height = 0;
    qint64 fileSizeBytes = 0;

    // Throws BackgroundRecordError without a text "id" or "collection_id".
    static BackgroundImage fromJson(const QJsonObject& json);

    // The display name when set, else the file name without its extension (a leading dot is
    // not an extension).
    QString name() const;
    // "16:9", "portrait", "square", "wide", "landscape" or "unknown".
    QString aspectLabel() const;

    bool operator==(const BackgroundImage&) const = default;
};

struct ImageCollection {
    QString id;
    QString name = QStringLiteral("Untitled");
    bool isSystem = false;
    int position = 0;
    std::optional<QString> defaultFitMode;
    int imageCount = 0;
    QList<BackgroundImage> images;

    // Throws BackgroundRecordError without a text "id" (or with an unreadable image).
    static ImageCollection fromJson(const QJsonObject& json);

    bool operator==(const ImageCollection&) const = default;
};

// The objects of a list member, read with `read`; other elements are skipped.
QList<BackgroundImage> backgroundImagesFromJson(const QJsonArray& array);
QList<ImageCollection> imageCollectionsFromJson(const QJsonArray& array);
