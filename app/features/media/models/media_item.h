#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <stdexcept>

enum class MediaType { image, video };
enum class MediaUsage { foreground, background };

QString mediaTypeName(MediaType type);

// A row that cannot be read as a MediaItem: a required column is absent or of the wrong type.
class MediaRowTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One video or image file of the media folder, as one row of media_items. The probe fields
// (duration, codec, pixel size, hardware decoding) belong to the stored format: they are carried
// through every copy and write unchanged, whoever filled them.
struct MediaItem {
    static constexpr int kDefaultDimPct = 35;

    QString id;
    QString displayName;
    QString fileName;
    // Relative to the media folder.
    QString relPath;
    MediaType type = MediaType::image;
    MediaUsage usage = MediaUsage::foreground;
    qint64 sizeBytes = 0;
    QString contentHash;
    std::optional<qint64> durationMs;
    std::optional<QString> codec;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<bool> hwdecOk;
    std::optional<QString> posterPath;
    int dimPct = kDefaultDimPct;
    bool loopOn = true;
    // A file name still to be given to the file on disk by the next reconciliation pass.
    std::optional<QString> pendingFileRename;
    std::optional<QString> collectionId;
    QDateTime createdAt;

    // Keyed by column name; empty optionals are written as NULL.
    QVariantMap toRow() const;
    // Throws MediaRowTypeError when a required column is missing or not of its type.
    static MediaItem fromRow(const QVariantMap& row);
    // The same from the values of columnList()'s columns, in its order: a large listing reads
    // its rows by position.
    static MediaItem fromColumns(const QVariantList& values);
    static const QString& columnList();

    friend bool operator==(const MediaItem&, const MediaItem&) = default;
};
