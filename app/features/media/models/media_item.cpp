#include "media_item.h"

#include <QMetaType>

namespace {

QVariant optionalValue(const auto& value)
{
    return value ? QVariant(*value) : QVariant();
}

bool isInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void missing(const char* column, const char* type)
{
    throw MediaRowTypeError(
        std::string("media row: column ") + column + " is not a " + type + " value");
}

QString requiredItemText(const QVariantMap& row, const char* column)
{
    const QVariant value = row.value(QLatin1String(column));
    if (value.typeId() != QMetaType::QString)
        missing(column, "text");
    return value.toString();
}

qint64 requiredInteger(const QVariantMap& row, const char* column)
{
    const QVariant value = row.value(QLatin1String(column));
    if (!isInteger(value))
        missing(column, "integer");
    return value.toLongLong();
}

std::optional<qint64> optionalInteger(const QVariantMap& row, const char* column)
{
    const QVariant value = row.value(QLatin1String(column));
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toLongLong();
}

std::optional<QString> optionalItemText(const QVariantMap& row, const char* column)
{
    const QVariant value = row.value(QLatin1String(column));
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

std::optional<int> optionalInt(const QVariantMap& row, const char* column)
{
    const std::optional<qint64> value = optionalInteger(row, column);
    return value ? std::optional<int>(int(*value)) : std::nullopt;
}

// Whole milliseconds; the next lower one for times before the epoch.
qint64 flooredMs(const QDateTime& time)
{
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

} // namespace

QString mediaTypeName(MediaType type)
{
    return type == MediaType::video ? QStringLiteral("video") : QStringLiteral("image");
}

QVariantMap MediaItem::toRow() const
{
    QVariantMap row;
    row.insert(QStringLiteral("id"), id);
    row.insert(QStringLiteral("display_name"), displayName);
    row.insert(QStringLiteral("file_name"), fileName);
    row.insert(QStringLiteral("rel_path"), relPath);
    row.insert(QStringLiteral("type"), mediaTypeName(type));
    row.insert(QStringLiteral("usage"),
        usage == MediaUsage::background ? QStringLiteral("background")
                                        : QStringLiteral("foreground"));
    row.insert(QStringLiteral("size_bytes"), sizeBytes);
    row.insert(QStringLiteral("content_hash"), contentHash);
    row.insert(QStringLiteral("duration_ms"), optionalValue(durationMs));
    row.insert(QStringLiteral("codec"), optionalValue(codec));
    row.insert(QStringLiteral("width"), optionalValue(width));
    row.insert(QStringLiteral("height"), optionalValue(height));
    row.insert(QStringLiteral("hwdec_ok"), hwdecOk ? QVariant(*hwdecOk ? 1 : 0) : QVariant());
    row.insert(QStringLiteral("poster_path"), optionalValue(posterPath));
    row.insert(QStringLiteral("dim_pct"), dimPct);
    row.insert(QStringLiteral("loop_on"), loopOn ? 1 : 0);
    row.insert(QStringLiteral("pending_file_rename"), optionalValue(pendingFileRename));
    row.insert(QStringLiteral("collection_id"), optionalValue(collectionId));
    row.insert(QStringLiteral("created_at"), flooredMs(createdAt));
    return row;
}

MediaItem MediaItem::fromRow(const QVariantMap& row)
{
    MediaItem item;
    item.id = requiredItemText(row, "id");
    item.displayName = requiredItemText(row, "display_name");
    item.fileName = requiredItemText(row, "file_name");
    item.relPath = requiredItemText(row, "rel_path");
    item.type = row.value(QStringLiteral("type")).toString() == QLatin1String("video")
        ? MediaType::video
        : MediaType::image;
    item.usage = row.value(QStringLiteral("usage")).toString() == QLatin1String("background")
        ? MediaUsage::background
        : MediaUsage::foreground;
    item.sizeBytes = requiredInteger(row, "size_bytes");
    item.contentHash = requiredItemText(row, "content_hash");
    item.durationMs = optionalInteger(row, "duration_ms");
    item.codec = optionalItemText(row, "codec");
    item.width = optionalInt(row, "width");
    item.height = optionalInt(row, "height");
    if (const std::optional<qint64> hwdec = optionalInteger(row, "hwdec_ok"))
        item.hwdecOk = *hwdec == 1;
    item.posterPath = optionalItemText(row, "poster_path");
    item.dimPct = int(optionalInteger(row, "dim_pct").value_or(kDefaultDimPct));
    item.loopOn = optionalInteger(row, "loop_on").value_or(1) == 1;
    item.pendingFileRename = optionalItemText(row, "pending_file_rename");
    item.collectionId = optionalItemText(row, "collection_id");
    item.createdAt = QDateTime::fromMSecsSinceEpoch(optionalInteger(row, "created_at").value_or(0));
    return item;
}
