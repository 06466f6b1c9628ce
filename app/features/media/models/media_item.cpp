/*
 * Converts a media item to and from a database row and holds the list of column names that the SQL
 * is built from. toRow() writes by name; fromRow() and fromColumns() share mediaItemFrom() and
 * differ only in how they find a value. MediaColumn and kMediaColumnNames must keep the same
 * order, since a position in a row is also an index into the names. Required texts and the size
 * throw on a wrong type; the other columns fall back to unset or to a default.
 */
#include "media_item.h"

#include <QMetaType>

namespace {

// An unset field becomes an invalid QVariant, which the optional readers below turn back into an
// unset field.
QVariant optionalValue(const auto& value)
{
    return value ? QVariant(*value) : QVariant();
}

bool isInteger(const QVariant& value)
{
    // Doubles and booleans are not listed and so are refused: a size held as the text "12" throws
    // instead of being converted.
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

QString requiredItemText(const QVariant& value, const char* column)
{
    // An invalid value, as given for a column the row does not have, fails here as well.
    if (value.typeId() != QMetaType::QString)
        missing(column, "text");
    return value.toString();
}

qint64 requiredInteger(const QVariant& value, const char* column)
{
    if (!isInteger(value))
        missing(column, "integer");
    return value.toLongLong();
}

std::optional<qint64> optionalInteger(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // Converted without a type check, unlike requiredInteger(): the text "12" gives 12.
    return value.toLongLong();
}

std::optional<QString> optionalItemText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

std::optional<int> optionalInt(const QVariant& value)
{
    const std::optional<qint64> number = optionalInteger(value);
    return number ? std::optional<int>(int(*number)) : std::nullopt;
}

// The columns in the order of MediaItem::columnList().
enum MediaColumn {
    idColumn,
    displayNameColumn,
    fileNameColumn,
    relPathColumn,
    typeColumn,
    usageColumn,
    sizeBytesColumn,
    contentHashColumn,
    durationMsColumn,
    codecColumn,
    widthColumn,
    heightColumn,
    hwdecOkColumn,
    posterPathColumn,
    dimPctColumn,
    loopOnColumn,
    pendingFileRenameColumn,
    collectionIdColumn,
    createdAtColumn,
    // Not a column but their number, so new columns go before it.
    mediaColumnCount,
};

// The bound catches a name too many at compile time, but a name too few would leave a null pointer
// at the end. A new column needs an entry here, in MediaColumn, in toRow() and in mediaItemFrom(),
// all for the same name.
const char* const kMediaColumnNames[mediaColumnCount]
    = {"id", "display_name", "file_name", "rel_path", "type", "usage", "size_bytes", "content_hash",
        "duration_ms", "codec", "width", "height", "hwdec_ok", "poster_path", "dim_pct", "loop_on",
        "pending_file_rename", "collection_id", "created_at"};

// One reading for rows by name and rows by position: `at(column)` gives a column's value, an
// invalid one when the row has no such column.
template<typename ValueOf> MediaItem mediaItemFrom(const ValueOf& at)
{
    MediaItem item;
    const auto text = [&](MediaColumn column) {
        return requiredItemText(at(column), kMediaColumnNames[column]);
    };
    item.id = text(idColumn);
    item.displayName = text(displayNameColumn);
    item.fileName = text(fileNameColumn);
    item.relPath = text(relPathColumn);
    // Any text other than "video", and a missing value, reads as image. Usage falls back to
    // foreground in the same way.
    item.type
        = at(typeColumn).toString() == QLatin1String("video") ? MediaType::video : MediaType::image;
    item.usage = at(usageColumn).toString() == QLatin1String("background") ? MediaUsage::background
                                                                           : MediaUsage::foreground;
    item.sizeBytes = requiredInteger(at(sizeBytesColumn), kMediaColumnNames[sizeBytesColumn]);
    item.contentHash = text(contentHashColumn);
    item.durationMs = optionalInteger(at(durationMsColumn));
    item.codec = optionalItemText(at(codecColumn));
    item.width = optionalInt(at(widthColumn));
    item.height = optionalInt(at(heightColumn));
    // Three outcomes: NULL leaves the field unset, 1 gives true and any other number false.
    if (const std::optional<qint64> hwdec = optionalInteger(at(hwdecOkColumn)))
        item.hwdecOk = *hwdec == 1;
    item.posterPath = optionalItemText(at(posterPathColumn));
    item.dimPct = int(optionalInteger(at(dimPctColumn)).value_or(MediaItem::kDefaultDimPct));
    // NULL counts as 1, so looping is on unless the row says otherwise; a stored 0 or 2 turns it
    // off.
    item.loopOn = optionalInteger(at(loopOnColumn)).value_or(1) == 1;
    item.pendingFileRename = optionalItemText(at(pendingFileRenameColumn));
    item.collectionId = optionalItemText(at(collectionIdColumn));
    // NULL reads as 0, the epoch, so the item still gets a valid time.
    item.createdAt
        = QDateTime::fromMSecsSinceEpoch(optionalInteger(at(createdAtColumn)).value_or(0));
    return item;
}

// Whole milliseconds; the next lower one for times before the epoch.
qint64 flooredMs(const QDateTime& time)
{
    // created_at may not be NULL, so an invalid time is stored as 0 and comes back as the epoch,
    // not as an invalid time.
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

} // namespace

// These words are both what toRow() stores and what the type filter of getAll() compares with.
// Changing one would leave the rows already stored unmatched.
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
    // An unset flag must stay apart from a false one, so it is written as an invalid value and not
    // as 0.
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
    // A name the row lacks gives an invalid value: without "file_name" this throws, without
    // "collection_id" the field just stays unset.
    return mediaItemFrom(
        [&row](int column) { return row.value(QLatin1String(kMediaColumnNames[column])); });
}

MediaItem MediaItem::fromColumns(const QVariantList& values)
{
    // The values must have been selected in the order of columnList(). value() gives an invalid
    // QVariant past the end, so a row that is too short is treated as one with missing columns
    // instead of being read out of bounds.
    return mediaItemFrom([&values](int column) { return values.value(column); });
}

const QString& MediaItem::columnList()
{
    // Built at the first call, so constants in another file may use it while the program starts,
    // whatever order the files are initialised in. upsertValues() splits the text at this same ",
    // ", so the separator has to change in both places.
    static const QString columns = [] {
        QStringList names;
        for (const char* name : kMediaColumnNames)
            names.append(QLatin1String(name));
        return names.join(QStringLiteral(", "));
    }();
    return columns;
}
