/*
 * Keeps collections of pictures in SQLite and their bytes on disk, and serves both over HTTP. The
 * handlers share one store object, which holds the signing key, the folder and the decoding
 * threads. An upload is checked, decoded on another thread, checked again, written to disk and
 * only then entered in the database; a deletion goes the other way, rows first and files after the
 * commit. Listings turn rows into JSON with freshly signed addresses, and the file route answers
 * such an address from the disk alone, without a database query.
 */
#include "platform/async/off_loop.h"
#include "platform/files/private_files.h"
#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/multipart_upload.h"
#include "service/api/service_context.h"
#include "service/api/user_profile.h"
#include "service/store/service_store.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QLinearGradient>
#include <QMessageAuthenticationCode>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <QtDebug>
#include <memory>
#include <sqlite3.h>

// Background-image collections: the user's own and the read-only system ones the service seeds.
// Image files live under the service's data folder, named by image id, never by the name the
// client sent; they are served through signed, expiring addresses so an <img>-style fetch needs
// no bearer token.

namespace service {

namespace {

// Compared with the image part alone, not with the whole multipart body. Exactly 10,485,760 bytes
// still pass.
constexpr qint64 kMaxImageBytes = 10 * 1024 * 1024;
// Counted after trimming, in QString's UTF-16 units, so a character outside the basic plane, such
// as an emoji, counts as two.
constexpr int kMaxNameLength = 100;
constexpr int kThumbnailWidth = 480;
// One day in seconds. It is the step that signedUrl rounds by, so an address lives longer than
// this: up to twice as long.
constexpr qint64 kSignedUrlLifetimeSecs = 24 * 3600;
// Limits the matches returned, not the rows looked at.
constexpr int kMaxSearchResults = 200;

// A new file gets the umask's rights (0644 usually) until narrowed before it is renamed into place.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// These two words are part of the served addresses and of the signed message, besides choosing the
// file. Changing one makes the addresses already handed out fail their check.
const QString kImage = QStringLiteral("image");
const QString kThumbnail = QStringLiteral("thumbnail");

// Being [[noreturn]], it lets callers go straight on to use the row after their check.
[[noreturn]] void notFound(const QString& what)
{
    throw ApiError(HttpStatus::NotFound, QStringLiteral("%1 not found.").arg(what));
}

// A 403 and not a 404: system collections are listed for everyone who is signed in, so there is no
// need to hide that they exist.
[[noreturn]] void readOnly()
{
    throw ApiError(HttpStatus::Forbidden, QStringLiteral("System collections are read-only."));
}

// Returns the trimmed text, so callers store what was checked. A missing member, a null, a number
// and a text of blanks all give the same "required" reply; "  Dawn  " comes back as "Dawn", with a
// length of 4.
QString requireName(const QJsonObject& body, const QString& member)
{
    const QJsonValue value = body.value(member);
    if (!value.isString())
        throwInvalid(member, QStringLiteral("The %1 field is required.").arg(member));
    const QString name = value.toString().trimmed();
    if (name.isEmpty())
        throwInvalid(member, QStringLiteral("The %1 field is required.").arg(member));
    if (name.size() > kMaxNameLength)
        throwInvalid(member,
            QStringLiteral("The %1 field must not be greater than %2 characters.")
                .arg(member)
                .arg(kMaxNameLength));
    return name;
}

// Judges by the leading bytes alone; the file name and the type the client declared play no part.
// Empty or unknown content gives nullopt. Uploads use it to accept a picture, and the file route
// uses it again to label what it sends.
std::optional<QString> imageMimeType(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("image/png");
    // WebP sits in a RIFF container, which other kinds of file share. Bytes 4 to 7 hold a length
    // and are skipped; the word at byte 8 tells the kinds apart.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return std::nullopt;
}

// Expects a type that imageMimeType returned: whatever is neither JPEG nor PNG comes out as
// "webp".
QByteArray formatOf(const QString& mimeType)
{
    if (mimeType == QLatin1String("image/jpeg"))
        return "jpeg";
    if (mimeType == QLatin1String("image/png"))
        return "png";
    return "webp";
}

// The thumbnail's file: JPEG for an opaque picture, PNG to keep transparency; empty when it
// cannot be encoded.
QByteArray thumbnailFileOf(const QImage& decoded)
{
    // Scaling keeps the proportions: 1920x1080 becomes 480x270. A picture 480 wide or narrower is
    // not enlarged, and since only the width is looked at, a tall narrow one keeps its full
    // height.
    const QImage thumbnail = decoded.width() > kThumbnailWidth
        ? decoded.scaledToWidth(kThumbnailWidth, Qt::SmoothTransformation)
        : decoded;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no alpha channel, so transparency would be lost in it. The number is the encoder's
    // quality; -1 leaves it at the format's default.
    const bool opaque = !thumbnail.hasAlphaChannel();
    if (!thumbnail.save(&buffer, opaque ? "JPEG" : "PNG", opaque ? 85 : -1))
        return {};
    return bytes;
}

// What the decoding thread hands back. The full-size pixels are not part of it, so they are freed
// on that thread and do not wait in memory for the service's thread to take over.
struct DecodedUpload {
    QSize size;
    QByteArray thumbnail;
};

// The CPU-heavy part of an upload, run off the service's thread: reads the picture and makes its
// thumbnail. Throws the 422 replies of a picture that cannot be read.
DecodedUpload decodeUploadedImage(const QByteArray& bytes, const QByteArray& format)
{
    // The reader works on this buffer through a pointer, so the buffer is declared first and
    // outlives it.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // A 10 MB file can still claim a huge canvas; refuse before allocating it.
    const QSize claimed = reader.size();
    // The product is taken in 64 bits, since 50,000 x 50,000 would overflow an int. 10,000 x
    // 10,000 is exactly the limit and passes; 12,000 x 9,000 makes 108,000,000 pixels and is
    // refused. When the reader cannot tell the size from the header, the size is invalid and the
    // read below decides.
    if (claimed.isValid() && qint64(claimed.width()) * claimed.height() > 100'000'000)
        throwInvalid(QStringLiteral("image"), QStringLiteral("The image is too large."));
    const QImage decoded = reader.read();
    if (decoded.isNull())
        throwInvalid(QStringLiteral("image"), QStringLiteral("The image could not be read."));
    DecodedUpload result {decoded.size(), thumbnailFileOf(decoded)};
    // The picture itself was readable, so a thumbnail that could not be encoded is answered as the
    // service's failure (500), not as a mistake in the upload (422).
    if (result.thumbnail.isEmpty())
        throw ApiError(
            HttpStatus::InternalServerError, QStringLiteral("The image could not be stored."));
    return result;
}

// Holds the tables, the files and the signing key behind the background routes. It borrows the
// ServiceStore by reference, which must therefore outlive it. Its methods take no locks and are
// meant for the service's thread; work on the decoder threads gets its own copy of the data and
// does not touch the store.
class BackgroundStore {
public:
    BackgroundStore(ServiceStore& store)
        : m_store(store)
    {
        m_decoders.setMaxThreadCount(kDecodesAtOnce);
        // The script runs at each start and leaves tables that exist as they are, so a column
        // added here does not reach a database made earlier. A system collection has a NULL
        // user_id. The CHECK on the key table holds it to a single row.
        db().executeScript(QStringLiteral(R"(
            CREATE TABLE IF NOT EXISTS image_collections (
                id TEXT PRIMARY KEY,
                user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
                name TEXT NOT NULL,
                is_system INTEGER NOT NULL DEFAULT 0,
                position INTEGER NOT NULL DEFAULT 0,
                default_fit_mode TEXT,
                created_at TEXT NOT NULL
            );
            CREATE INDEX IF NOT EXISTS image_collections_by_user ON image_collections(user_id);
            CREATE TABLE IF NOT EXISTS background_images (
                id TEXT PRIMARY KEY,
                collection_id TEXT NOT NULL REFERENCES image_collections(id) ON DELETE CASCADE,
                user_id INTEGER,
                original_filename TEXT NOT NULL,
                display_name TEXT,
                mime_type TEXT NOT NULL,
                width INTEGER NOT NULL,
                height INTEGER NOT NULL,
                file_size_bytes INTEGER NOT NULL,
                position INTEGER NOT NULL DEFAULT 0,
                created_at TEXT NOT NULL
            );
            CREATE INDEX IF NOT EXISTS background_images_by_collection
                ON background_images(collection_id, position);
            CREATE TABLE IF NOT EXISTS background_signing_key (
                id INTEGER PRIMARY KEY CHECK (id = 1),
                secret BLOB NOT NULL
            );
        )"));
        // The key is kept in the database so that addresses signed before a restart still verify
        // after it. With a new key, all the addresses handed out so far would be refused.
        auto row = db().statement(QStringLiteral("SELECT secret FROM background_signing_key"));
        if (row.step()) {
            m_secret = row.columnBlob(0);
        } else {
            // The generator fills whole 32-bit words, here eight of them, so the size has to stay
            // a multiple of four. system() draws from the operating system's random source.
            m_secret.resize(32);
            QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(m_secret.data()),
                reinterpret_cast<quint32*>(m_secret.data() + m_secret.size()));
            db().execute(
                QStringLiteral("INSERT INTO background_signing_key (id, secret) VALUES (1, ?)"),
                m_secret);
        }
    }

    SqlConnection& db() { return m_store.database(); }
    // UTC with fixed-width fields, so that sorting created_at as text also sorts it by time.
    QString now() const { return m_store.now().toUTC().toString(Qt::ISODateWithMs); }
    qint64 nowSecs() const { return m_store.now().toSecsSinceEpoch(); }

    // Beside the data file; a service kept in memory keeps its images in a folder of its own
    // that goes with it.
    const QString& folder()
    {
        // An empty path means that nothing is set up yet. The first call does the work below and
        // later ones return the stored path, so the walk over existing files happens once per
        // store. If the folder cannot be made, the path is kept all the same and writeFiles
        // reports the failure for each picture.
        if (!m_folder.isEmpty())
            return m_folder;
        // SQLite gives an empty name or null for a database without a file; both end up as an
        // empty dataFile.
        const char* file = sqlite3_db_filename(db().handle(), "main");
        const QString dataFile = file ? QString::fromUtf8(file) : QString();
        if (dataFile.isEmpty()) {
            // Held by the store, because the folder is deleted with this object.
            m_temporary = std::make_unique<QTemporaryDir>();
            m_folder = m_temporary->path() + QStringLiteral("/backgrounds");
        } else {
            m_folder = QFileInfo(dataFile).absolutePath() + QStringLiteral("/backgrounds");
        }
        // Users' pictures are as private as the rest of the service's data; folders and files
        // that an older service made with the umask's rights are narrowed once.
        if (!makePrivateFolder(m_folder, true))
            qWarning().noquote() << QStringLiteral("[backgrounds] cannot make %1").arg(m_folder);
        // Symbolic links are left out, so that narrowing does not change the rights of files
        // elsewhere. Subfolders are not entered.
        QDirIterator files(m_folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        while (files.hasNext())
            makePrivateFile(files.next());
        return m_folder;
    }
    // The names carry no extension: the type is found from the bytes when a file is served. Any
    // kind other than the thumbnail gives the original's path, and the id goes into the path as it
    // stands, so the file route checks kind, id and signature before it asks for one.
    QString filePath(const QString& imageId, const QString& kind)
    {
        return folder() + QLatin1Char('/') + imageId
            + (kind == kThumbnail ? QStringLiteral(".thumb") : QString());
    }

    // An HMAC over id, kind and expiry, one to a line, as 64 hex digits. Since all three are
    // signed, a thumbnail's address cannot be turned into the original's, nor its life extended.
    // Both signedUrl and verify build the message here, so the two cannot drift apart.
    QByteArray signature(const QString& imageId, const QString& kind, qint64 expires) const
    {
        const QByteArray message
            = (imageId + QLatin1Char('\n') + kind + QLatin1Char('\n') + QString::number(expires))
                  .toUtf8();
        return QMessageAuthenticationCode::hash(message, m_secret, QCryptographicHash::Sha256)
            .toHex();
    }
    bool verify(
        const QString& imageId, const QString& kind, qint64 expires, const QByteArray& sent) const
    {
        // The second named in the address still counts as valid; the next one does not.
        if (expires < nowSecs())
            return false;
        const QByteArray expected = signature(imageId, kind, expires);
        if (sent.size() != expected.size())
            return false;
        // The differences of all bytes are gathered before the answer is given, so the time taken
        // does not show how many leading characters were right. The early return on the length
        // gives away only the fixed 64.
        char difference = 0;
        for (qsizetype i = 0; i < expected.size(); ++i)
            difference |= char(expected[i] ^ sent[i]);
        return difference == 0;
    }
    // The expiry is the start of the day after next, counted in UTC days. At second 100,000 the
    // day number is 1, so the address expires at (1 + 2) * 86,400 = 259,200. A new address
    // therefore has more than 24 and at most 48 hours to live, even when it is made just before
    // midnight.
    QString signedUrl(const QString& origin, const QString& imageId, const QString& kind) const
    {
        // Rounded to the day, so an address stays the same all day and caches keep it.
        const qint64 expires = (nowSecs() / kSignedUrlLifetimeSecs + 2) * kSignedUrlLifetimeSecs;
        return origin + QStringLiteral("/api/v1/background-files/") + imageId + QLatin1Char('/')
            + kind + QStringLiteral("?expires=") + QString::number(expires)
            + QStringLiteral("&signature=")
            + QString::fromLatin1(signature(imageId, kind, expires));
    }

    // The system collection and its pictures, drawn here the first time anyone asks.
    void ensureSeeded()
    {
        // Two guards work together: the flag spares later calls the query, and the system row in
        // the table keeps a later start of the service from seeding again.
        if (m_seeded)
            return;
        m_seeded = true;
        auto existing
            = db().statement(QStringLiteral("SELECT 1 FROM image_collections WHERE is_system = 1"));
        if (existing.step())
            return;
        // The collection's row goes in first because the images below refer to it.
        const QString collectionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        db().execute(QStringLiteral("INSERT INTO image_collections (id, user_id, name, is_system, "
                                    "position, default_fit_mode, created_at) "
                                    "VALUES (?, NULL, ?, 1, 0, 'fill', ?)"),
            collectionId, QStringLiteral("Orlinde backgrounds"), now());
        // Colours are written as 0xAARRGGBB. `from` is the colour at the gradient's start, which
        // is the top left corner of a linear one and the centre of a radial one.
        struct Seed {
            const char* name;
            QRgb from;
            QRgb to;
            bool radial;
        };
        const Seed seeds[] = {
            {"Dawn", 0xFFF59E0B, 0xFF7C3AED, false},
            {"Deep sea", 0xFF0EA5E9, 0xFF0F172A, false},
            {"Evergreen", 0xFF10B981, 0xFF064E3B, true},
            {"Ember", 0xFFEF4444, 0xFF1E1B4B, true},
        };
        int position = 0;
        for (const Seed& seed : seeds) {
            // The pixels start out undefined, which is fine because each gradient fills the whole
            // rectangle. The format has no alpha channel, so these pictures get JPEG thumbnails
            // although the originals are PNG.
            QImage image(1280, 720, QImage::Format_RGB32);
            QPainter painter(&image);
            if (seed.radial) {
                // The centre lies a little above the middle. The farthest corner is about 766
                // pixels away, inside the radius of 900, so the corners come close to the second
                // colour without quite reaching it.
                QRadialGradient gradient(QPointF(640, 300), 900);
                gradient.setColorAt(0, QColor::fromRgb(seed.from));
                gradient.setColorAt(1, QColor::fromRgb(seed.to));
                painter.fillRect(image.rect(), gradient);
            } else {
                QLinearGradient gradient(QPointF(0, 0), QPointF(1280, 720));
                gradient.setColorAt(0, QColor::fromRgb(seed.from));
                gradient.setColorAt(1, QColor::fromRgb(seed.to));
                painter.fillRect(image.rect(), gradient);
            }
            // The painter has to let go of the image before the image is encoded.
            painter.end();
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            // A picture whose files cannot be written gets no row and uses up no position, since
            // position is raised only in the insert. The remaining pictures are still tried.
            if (!writeFiles(id, bytes, thumbnailFileOf(image)))
                continue;
            db().execute(
                QStringLiteral("INSERT INTO background_images (id, collection_id, user_id, "
                               "original_filename, display_name, mime_type, width, height, "
                               "file_size_bytes, position, created_at) "
                               "VALUES (?, ?, NULL, ?, ?, 'image/png', ?, ?, ?, ?, ?)"),
                id, collectionId, QString::fromLatin1(seed.name) + QStringLiteral(".png"),
                QString::fromLatin1(seed.name), image.width(), image.height(), qint64(bytes.size()),
                position++, now());
        }
    }

    // The image and its thumbnail, each written to a temporary file and renamed into place.
    // On failure neither is left behind.
    bool writeFiles(const QString& id, const QByteArray& bytes, const QByteArray& thumbnail)
    {
        // The order of the chain matters: the rights are narrowed while the file is still empty,
        // so the content is not readable by others even for a moment. If any step fails, commit()
        // is not reached and QSaveFile discards its temporary file.
        QSaveFile original(filePath(id, kImage));
        if (!original.open(QIODevice::WriteOnly) || !original.setPermissions(kOwnerOnly)
            || original.write(bytes) != bytes.size() || !original.commit())
            return false;
        QSaveFile thumb(filePath(id, kThumbnail));
        const bool ok = thumb.open(QIODevice::WriteOnly) && thumb.setPermissions(kOwnerOnly)
            && thumb.write(thumbnail) == thumbnail.size() && thumb.commit();
        // By now the original is already in place under its final name, so it has to be removed by
        // hand; the uncommitted thumbnail goes by itself.
        if (!ok) {
            QFile::remove(filePath(id, kImage));
            return false;
        }
        return true;
    }
    // A file that is not there is no error, so this also suits a picture of which only one file is
    // left.
    void removeFiles(const QString& id)
    {
        QFile::remove(filePath(id, kImage));
        QFile::remove(filePath(id, kThumbnail));
    }

    // One row of image_collections. userId is empty for a system collection, and an empty fitMode
    // becomes null in the JSON.
    struct Collection {
        QString id;
        std::optional<qint64> userId;
        QString name;
        bool isSystem = false;
        qint64 position = 0;
        std::optional<QString> fitMode;
    };

    // A collection the user may see: a system one or their own. Anything else is "not found",
    // so ids of other users' collections tell nothing.
    Collection visibleCollection(const QString& id, qint64 userId)
    {
        // A NULL user_id equals no number in SQL, so system rows get in only through is_system.
        auto row = db().statement(QStringLiteral("SELECT id, user_id, name, is_system, position, "
                                                 "default_fit_mode FROM image_collections "
                                                 "WHERE id = ? AND (is_system = 1 OR user_id = ?)"),
            id, userId);
        if (!row.step())
            notFound(QStringLiteral("Collection"));
        Collection c;
        c.id = row.columnText(0);
        if (!row.isNull(1))
            c.userId = row.columnInt64(1);
        c.name = row.columnText(2);
        c.isSystem = row.columnInt64(3) != 0;
        c.position = row.columnInt64(4);
        c.fitMode = row.columnOptionalText(5);
        return c;
    }
    // For routes that change a collection. Visibility is asked first, so another user's collection
    // answers 404, while a system one answers 403.
    Collection ownCollection(const QString& id, qint64 userId)
    {
        Collection c = visibleCollection(id, userId);
        if (c.isSystem)
            readOnly();
        return c;
    }

    // The count is queried afresh on each call, so a reply built after an upload or a deletion
    // shows the new number.
    QJsonObject collectionJson(const Collection& c)
    {
        auto count = db().statement(
            QStringLiteral("SELECT COUNT(*) FROM background_images WHERE collection_id = ?"), c.id);
        count.step();
        return {
            {QStringLiteral("id"), c.id},
            {QStringLiteral("name"), c.name},
            {QStringLiteral("is_system"), c.isSystem},
            {QStringLiteral("position"), c.position},
            {QStringLiteral("default_fit_mode"), c.fitMode ? QJsonValue(*c.fitMode) : QJsonValue()},
            {QStringLiteral("image_count"), count.columnInt64(0)},
        };
    }

    QJsonArray collectionsJson(qint64 userId)
    {
        // System collections come first, then the user's own by position. The id settles ties, so
        // the order is the same from one call to the next.
        auto row
            = db().statement(QStringLiteral("SELECT id, user_id, name, is_system, position, "
                                            "default_fit_mode FROM image_collections "
                                            "WHERE is_system = 1 OR user_id = ? "
                                            "ORDER BY is_system DESC, position, created_at, id"),
                userId);
        // The rows are gathered before any JSON is made, because collectionJson runs a query of
        // its own for each collection.
        std::vector<Collection> collections;
        while (row.step()) {
            Collection c;
            c.id = row.columnText(0);
            if (!row.isNull(1))
                c.userId = row.columnInt64(1);
            c.name = row.columnText(2);
            c.isSystem = row.columnInt64(3) != 0;
            c.position = row.columnInt64(4);
            c.fitMode = row.columnOptionalText(5);
            collections.push_back(std::move(c));
        }
        QJsonArray list;
        for (const Collection& c : collections)
            list.append(collectionJson(c));
        return list;
    }

    // imageJson and the search read these columns by number, so the order here is a contract: add
    // new ones at the end. The query must name background_images i and image_collections c.
    static QString imageColumns()
    {
        return QStringLiteral(
            "i.id, i.collection_id, i.original_filename, i.display_name, i.mime_type, i.width, "
            "i.height, i.file_size_bytes, i.position, i.created_at, c.name, c.default_fit_mode, "
            "c.is_system");
    }
    // Expects a row that step() has just reached, selected with imageColumns(). Columns 10 to 12
    // belong to the collection. The two addresses are signed anew for each reply and are not
    // stored.
    QJsonObject imageJson(SqlStatement& row, const QString& origin)
    {
        const QString id = row.columnText(0);
        const auto displayName = row.columnOptionalText(3);
        const auto fitMode = row.columnOptionalText(11);
        return {
            {QStringLiteral("id"), id},
            {QStringLiteral("collection_id"), row.columnText(1)},
            {QStringLiteral("url"), signedUrl(origin, id, kImage)},
            {QStringLiteral("thumbnail_url"), signedUrl(origin, id, kThumbnail)},
            {QStringLiteral("original_filename"), row.columnText(2)},
            {QStringLiteral("display_name"), displayName ? QJsonValue(*displayName) : QJsonValue()},
            {QStringLiteral("mime_type"), row.columnText(4)},
            {QStringLiteral("width"), row.columnInt64(5)},
            {QStringLiteral("height"), row.columnInt64(6)},
            {QStringLiteral("file_size_bytes"), row.columnInt64(7)},
            {QStringLiteral("position"), row.columnInt64(8)},
            {QStringLiteral("created_at"), row.columnText(9)},
            {QStringLiteral("collection"),
                QJsonObject {
                    {QStringLiteral("id"), row.columnText(1)},
                    {QStringLiteral("name"), row.columnText(10)},
                    {QStringLiteral("default_fit_mode"),
                        fitMode ? QJsonValue(*fitMode) : QJsonValue()},
                    {QStringLiteral("is_system"), row.columnInt64(12) != 0},
                }},
        };
    }
    // Does not ask who owns the image: callers have either checked access already or just created
    // it.
    QJsonObject imageById(const QString& id, const QString& origin)
    {
        auto row = db().statement(QStringLiteral("SELECT ") + imageColumns()
                + QStringLiteral(" FROM background_images i JOIN image_collections c ON "
                                 "c.id = i.collection_id WHERE i.id = ?"),
            id);
        if (!row.step())
            notFound(QStringLiteral("Image"));
        return imageJson(row, origin);
    }

    struct ImageOwner {
        QString collectionId;
        bool isSystem = false;
        qint64 sizeBytes = 0;
    };
    // Access follows the owner of the collection, not the user_id stored with the image. An image
    // in another user's collection is reported as not found, like one that does not exist.
    ImageOwner visibleImage(const QString& id, qint64 userId)
    {
        auto row = db().statement(
            QStringLiteral("SELECT i.collection_id, c.is_system, i.file_size_bytes "
                           "FROM background_images i JOIN image_collections c ON "
                           "c.id = i.collection_id "
                           "WHERE i.id = ? AND (c.is_system = 1 OR c.user_id = ?)"),
            id, userId);
        if (!row.step())
            notFound(QStringLiteral("Image"));
        return {row.columnText(0), row.columnInt64(1) != 0, row.columnInt64(2)};
    }

    // Takes a negative delta for a deletion. The sum stops at zero: with 500 bytes on record,
    // giving back 800 leaves 0, not -300. Callers run it in the transaction that adds or deletes
    // the rows, so that the total and the rows change together or not at all.
    void addStorageUsed(qint64 userId, qint64 deltaBytes)
    {
        db().execute(QStringLiteral("UPDATE users SET image_storage_used_bytes = "
                                    "MAX(0, image_storage_used_bytes + ?) WHERE id = ?"),
            deltaBytes, userId);
    }

    // 413 when `bytes` more do not fit in the user's storage.
    void requireStorageFor(qint64 userId, qint64 bytes)
    {
        // Filling the storage exactly is allowed: with a limit of 100, 90 used and 10 more pass,
        // 11 do not. This only looks and reserves nothing, so an answer can go stale while an
        // upload waits. Only originals count towards the total, not their thumbnails.
        auto quota = db().statement(
            QStringLiteral("SELECT image_storage_used_bytes, image_storage_limit_bytes "
                           "FROM users WHERE id = ?"),
            userId);
        if (!quota.step())
            throw ApiError(HttpStatus::Unauthorized, QStringLiteral("Unauthenticated."));
        if (quota.columnInt64(0) + bytes > quota.columnInt64(1))
            throw ApiError(HttpStatus::PayloadTooLarge, QStringLiteral("Storage limit reached"));
    }

    QThreadPool& decoders() { return m_decoders; }

private:
    ServiceStore& m_store;
    // A decoded picture of the largest size accepted takes hundreds of megabytes: only this
    // many are decoded at once, whatever the number of uploads; the others wait their turn.
    static constexpr int kDecodesAtOnce = 2;
    // Destroying the pool waits for its unfinished work, so the end of the store can be held up by
    // a decode.
    QThreadPool m_decoders;
    QByteArray m_secret;
    QString m_folder;
    std::unique_ptr<QTemporaryDir> m_temporary;
    bool m_seeded = false;
};

// The address the client reached the service by, so the signed addresses it gets back work
// from where it stands.
QString originOf(const ApiRequest& request)
{
    // The host becomes part of the addresses in the reply, so only the characters of a name, an IP
    // address (brackets for IPv6) and a port are let through. A missing header fails the pattern
    // too and gives the loopback address.
    QString host = QString::fromLatin1(request.header("host"));
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9.\\-\\[\\]:]{1,255}$"));
    if (!valid.match(host).hasMatch())
        host = QStringLiteral("127.0.0.1");
    return QStringLiteral("http://") + host;
}

QString queryText(const ApiRequest& request, const QString& name)
{
    // QUrlQuery keeps "+" as it is; a form-encoded query means a blank by it.
    return queryFieldValue(request.query, name, PlusSign::blank);
}

// A coroutine: both parameters are taken by value, so they live in its frame while it is
// suspended. The weak pointer keeps an upload that is still waiting from holding the store alive
// after the routes have let go of it.
QCoro::Task<ApiResponse> uploadedImageReply(
    std::weak_ptr<BackgroundStore> weakStore, ApiRequest request)
{
    std::shared_ptr<BackgroundStore> store = weakStore.lock();
    if (!store)
        throw ApiError(HttpStatus::ServiceUnavailable, QStringLiteral("The service is stopping."));
    // Access is settled before the body is taken apart, so a wrong collection gets its 404 or 403
    // whatever was sent. Only the id is kept, because the rest of the row may have changed by the
    // time the decode is done.
    const QString collectionId = store->ownCollection(request.param("id"), request.userId).id;
    const auto part = findMultipartFile(request.body, request.header("content-type"), "image");
    if (!part)
        throw ApiError(HttpStatus::BadRequest, QStringLiteral("The image field is required."));
    const QByteArray bytes = part->bytes;
    const QString fileName = part->fileName;
    if (bytes.size() > kMaxImageBytes)
        throwInvalid(
            QStringLiteral("image"), QStringLiteral("The image must not be greater than 10 MB."));
    const auto mimeType = imageMimeType(bytes);
    if (!mimeType)
        throwInvalid(QStringLiteral("image"),
            QStringLiteral("The image must be a file of type: jpg, jpeg, png, webp."));
    // An upload that cannot be kept costs no decoding.
    store->requireStorageFor(request.userId, bytes.size());

    QThreadPool& decoders = store->decoders();
    // Keeping this reference across the wait would keep the store alive and make the second lock()
    // pointless. The pool is still there for the next line: the route handlers own the store as
    // well, and they are not torn down before this coroutine suspends.
    store.reset();
    // The job captures its own bytes and format and nothing of the store or the request.
    auto decoding = offLoop(decoders,
        [bytes, format = formatOf(*mimeType)] { return decodeUploadedImage(bytes, format); });
    const DecodedUpload decoded = co_await std::move(decoding);

    // Meanwhile the service may have stopped, the collection gone, or other uploads taken the
    // space: everything is asked again.
    store = weakStore.lock();
    if (!store)
        throw ApiError(HttpStatus::ServiceUnavailable, QStringLiteral("The service is stopping."));
    // If the collection was deleted during the decode, this answers 404 before any file is
    // written.
    const auto collection = store->ownCollection(collectionId, request.userId);
    store->requireStorageFor(request.userId, bytes.size());
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Files come before the row, so that a row does not appear in a listing before its picture can
    // be served.
    if (!store->writeFiles(id, bytes, decoded.thumbnail))
        throw ApiError(
            HttpStatus::InternalServerError, QStringLiteral("The image could not be stored."));
    // From here on the files exist without a row. Whatever fails up to the commit has to take them
    // away again, or they would stay on disk with nothing pointing to them.
    try {
        // An empty collection gives -1 and so position 0; with a highest position of 4 the new
        // image gets 5. The listing sorts by position downwards, which puts the newest upload
        // first.
        auto last = store->db().statement(QStringLiteral("SELECT COALESCE(MAX(position), -1) "
                                                         "FROM background_images "
                                                         "WHERE collection_id = ?"),
            collection.id);
        last.step();
        const qint64 position = last.columnInt64(0) + 1;
        SqlTransaction transaction(store->db());
        store->db().execute(
            QStringLiteral("INSERT INTO background_images (id, collection_id, user_id, "
                           "original_filename, display_name, mime_type, width, height, "
                           "file_size_bytes, position, created_at) "
                           "VALUES (?, ?, ?, ?, NULL, ?, ?, ?, ?, ?, ?)"),
            id, collection.id, request.userId, cleanUploadedFileName(fileName), *mimeType,
            decoded.size.width(), decoded.size.height(), qint64(bytes.size()), position,
            store->now());
        store->addStorageUsed(request.userId, bytes.size());
        transaction.commit();
    } catch (...) {
        store->removeFiles(id);
        throw;
    }
    // Read back from the database, so the reply has the same shape as an entry of the listing. It
    // stands outside the try block because the row is committed by now and its files must stay.
    co_return ApiResponse::json(
        QJsonObject {{QStringLiteral("image"), store->imageById(id, originOf(request))}},
        HttpStatus::Created);
}

using SharedBackgroundStore = std::shared_ptr<BackgroundStore>;

// A user's collections: listed with the system's, made, renamed and deleted with their images.
void registerCollectionRoutes(ApiRouter& router, const SharedBackgroundStore& store)
{
    router.add(HttpMethod::Get, QStringLiteral("/api/v1/image-collections"), RouteAuth::Bearer,
        [store](const ApiRequest& request) {
            // Seeding waits for the first request that lists or searches, so registering the
            // routes draws no pictures.
            store->ensureSeeded();
            return ApiResponse::json(QJsonObject {
                {QStringLiteral("collections"), store->collectionsJson(request.userId)}});
        });

    router.add(HttpMethod::Post, QStringLiteral("/api/v1/image-collections"), RouteAuth::Bearer,
        [store](const ApiRequest& request) {
            const QString name = requireName(request.json, QStringLiteral("name"));
            // Positions are counted among the user's own collections, starting from 0; the
            // system's have no part in it.
            auto last
                = store->db().statement(QStringLiteral("SELECT COALESCE(MAX(position), -1) "
                                                       "FROM image_collections WHERE user_id = ?"),
                    request.userId);
            last.step();
            const qint64 position = last.columnInt64(0) + 1;
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            store->db().execute(
                QStringLiteral("INSERT INTO image_collections (id, user_id, name, is_system, "
                               "position, default_fit_mode, created_at) "
                               "VALUES (?, ?, ?, 0, ?, NULL, ?)"),
                id, request.userId, name, position, store->now());
            return ApiResponse::json(
                QJsonObject {{QStringLiteral("collection"),
                    store->collectionJson(store->visibleCollection(id, request.userId))}},
                HttpStatus::Created);
        });

    router.add(HttpMethod::Patch, QStringLiteral("/api/v1/image-collections/{id}"),
        RouteAuth::Bearer, [store](const ApiRequest& request) {
            // Access is checked before the name, so a collection the user may not change answers
            // 404 or 403 even when the name is bad as well. The changed copy then serves for the
            // reply without another read.
            auto collection = store->ownCollection(request.param("id"), request.userId);
            collection.name = requireName(request.json, QStringLiteral("name"));
            store->db().execute(
                QStringLiteral("UPDATE image_collections SET name = ? WHERE id = ?"),
                collection.name, collection.id);
            return ApiResponse::json(
                QJsonObject {{QStringLiteral("collection"), store->collectionJson(collection)}});
        });

    router.add(HttpMethod::Delete, QStringLiteral("/api/v1/image-collections/{id}"),
        RouteAuth::Bearer, [store](const ApiRequest& request) {
            const auto collection = store->ownCollection(request.param("id"), request.userId);
            // The ids and sizes have to be read while the rows still exist; after the deletes
            // nothing would tell which files to remove or how much storage to give back. The inner
            // block ends the query before the transaction starts.
            QStringList imageIds;
            qint64 freedBytes = 0;
            {
                auto row = store->db().statement(
                    QStringLiteral("SELECT id, file_size_bytes FROM "
                                   "background_images WHERE collection_id = ?"),
                    collection.id);
                while (row.step()) {
                    imageIds.append(row.columnText(0));
                    freedBytes += row.columnInt64(1);
                }
            }
            {
                SqlTransaction transaction(store->db());
                // The images go before the collection they refer to, so the order holds up without
                // the table's cascade.
                store->db().execute(
                    QStringLiteral("DELETE FROM background_images WHERE collection_id = ?"),
                    collection.id);
                store->db().execute(
                    QStringLiteral("DELETE FROM image_collections WHERE id = ?"), collection.id);
                store->addStorageUsed(request.userId, -freedBytes);
                transaction.commit();
            }
            // Files go only after the commit: if the transaction fails, the pictures are still
            // there for the rows that remain. An interruption at this point leaves stray files,
            // not images without a file.
            for (const QString& id : std::as_const(imageIds))
                store->removeFiles(id);
            return ApiResponse::json(
                QJsonObject {{QStringLiteral("message"), QStringLiteral("Collection deleted.")}});
        });
}

// The images of a collection: listed, uploaded, renamed, deleted and searched by name.
void registerImageRoutes(ApiRouter& router, const SharedBackgroundStore& store)
{
    router.add(HttpMethod::Get, QStringLiteral("/api/v1/image-collections/{id}/images"),
        RouteAuth::Bearer, [store](const ApiRequest& request) {
            store->ensureSeeded();
            const auto collection = store->visibleCollection(request.param("id"), request.userId);
            auto row
                = store->db().statement(QStringLiteral("SELECT ") + BackgroundStore::imageColumns()
                        + QStringLiteral(" FROM background_images i JOIN image_collections c ON "
                                         "c.id = i.collection_id WHERE i.collection_id = ? "
                                         "ORDER BY i.position DESC, i.created_at DESC, i.id"),
                    collection.id);
            // Rows are turned into JSON as they are read; nothing here limits how many images a
            // collection lists.
            QJsonArray images;
            const QString origin = originOf(request);
            while (row.step())
                images.append(store->imageJson(row, origin));
            return ApiResponse::json(QJsonObject {{QStringLiteral("images"), images}});
        });

    RouteOptions upload;
    // uploadedImageReply takes the multipart body apart itself, so the router must not try to read
    // it as JSON.
    upload.body = RouteBody::Raw;
    upload.contentType = QByteArrayLiteral("multipart/form-data");
    // The route keeps the router's limit (32 MB unless the service is set lower): above the
    // image limit, so an image just over 10 MB gets the image-size reply and only the quota
    // answers 413. A limit of its own would raise every connection's.
    router.addAsync(
        HttpMethod::Post, QStringLiteral("/api/v1/image-collections/{id}/images"),
        RouteAuth::Bearer,
        [weak = std::weak_ptr<BackgroundStore>(store)](
            ApiRequest request) { return uploadedImageReply(weak, std::move(request)); },
        upload);

    router.add(HttpMethod::Delete, QStringLiteral("/api/v1/background-images/{id}"),
        RouteAuth::Bearer, [store](const ApiRequest& request) {
            const QString id = request.param("id");
            // Also yields the size, which has to be known before the row is gone so that it can be
            // given back to the user's storage.
            const auto image = store->visibleImage(id, request.userId);
            if (image.isSystem)
                readOnly();
            {
                SqlTransaction transaction(store->db());
                store->db().execute(
                    QStringLiteral("DELETE FROM background_images WHERE id = ?"), id);
                store->addStorageUsed(request.userId, -image.sizeBytes);
                transaction.commit();
            }
            // After the commit, for the same reason as when a whole collection is deleted.
            store->removeFiles(id);
            return ApiResponse::json(
                QJsonObject {{QStringLiteral("message"), QStringLiteral("Image deleted.")}});
        });

    router.add(HttpMethod::Patch, QStringLiteral("/api/v1/media/items/{id}"), RouteAuth::Bearer,
        [store](const ApiRequest& request) {
            const QString id = request.param("id");
            const auto image = store->visibleImage(id, request.userId);
            if (image.isSystem)
                readOnly();
            // Only the shown name changes; the original file name stays in its own column, and the
            // files, being named by id, need no renaming.
            const QString name = requireName(request.json, QStringLiteral("display_name"));
            store->db().execute(
                QStringLiteral("UPDATE background_images SET display_name = ? WHERE id = ?"), name,
                id);
            return ApiResponse::json(
                QJsonObject {{QStringLiteral("image"), store->imageById(id, originOf(request))}});
        });

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/background-images/search"),
        RouteAuth::Bearer, [store](const ApiRequest& request) {
            store->ensureSeeded();
            const QString query = queryText(request, QStringLiteral("q")).trimmed();
            QJsonArray images;
            // A query that is missing or blank gives an empty list, not all images.
            if (!query.isEmpty()) {
                // The names are compared in C++ and not in SQL: by default SQLite's LIKE ignores
                // case only for ASCII letters, while QString does so for other alphabets too, and
                // "%" or "_" in a query stay ordinary characters here.
                auto row = store->db().statement(QStringLiteral("SELECT ")
                        + BackgroundStore::imageColumns()
                        + QStringLiteral(" FROM background_images i JOIN image_collections c ON "
                                         "c.id = i.collection_id "
                                         "WHERE c.is_system = 1 OR c.user_id = ? "
                                         "ORDER BY i.created_at DESC, i.id"),
                    request.userId);
                const QString origin = originOf(request);
                // Newest images come first, so when there are more than 200 matches it is the
                // older ones that drop out. With fewer, all images the user can see are read.
                while (row.step() && images.size() < kMaxSearchResults) {
                    // Searches the name the user sees: column 3 is the display name and column 2
                    // the original file name. An image "IMG_2.jpg" that was renamed "Rain" is
                    // found by "rain" but no longer by "img".
                    const QString shown = row.isNull(3) || row.columnText(3).isEmpty()
                        ? row.columnText(2)
                        : row.columnText(3);
                    if (shown.contains(query, Qt::CaseInsensitive))
                        images.append(store->imageJson(row, origin));
                }
            }
            return ApiResponse::json(QJsonObject {{QStringLiteral("images"), images}});
        });
}

void registerImageFileRoute(ApiRouter& router, const SharedBackgroundStore& store)
{
    // The files themselves: no bearer token (image loaders do not send one), a signature and an
    // expiry in the address instead.
    RouteOptions files;
    // Keeps these requests out of the event log, where one page of thumbnails would otherwise add
    // an entry for each picture.
    files.logged = false;
    router.add(
        HttpMethod::Get, QStringLiteral("/api/v1/background-files/{id}/{kind}"), RouteAuth::Public,
        [store](const ApiRequest& request) {
            const QString id = request.param("id");
            const QString kind = request.param("kind");
            // Stays false when the expiry is missing or is not a whole number, and the request is
            // then refused like one with a bad signature.
            bool numeric = false;
            const qint64 expires
                = request.query.queryItemValue(QStringLiteral("expires")).toLongLong(&numeric);
            const QByteArray signature
                = request.query.queryItemValue(QStringLiteral("signature")).toLatin1();
            // The shape of the address is checked first, and verify() runs only for a known kind
            // and an id that parses as a UUID. All causes, an expired address included, give the
            // same reply, so it does not tell which one applied.
            if ((kind != kImage && kind != kThumbnail) || !numeric || QUuid::fromString(id).isNull()
                || !store->verify(id, kind, expires, signature))
                throw ApiError(HttpStatus::Forbidden, QStringLiteral("Invalid signature."));
            // A deleted image ends up here: its address still verifies until it expires, but the
            // file is gone.
            QFile file(store->filePath(id, kind));
            if (!file.open(QIODevice::ReadOnly))
                notFound(QStringLiteral("Image"));
            ApiResponse response;
            response.body = file.readAll();
            // Found from the bytes because the database holds only the original's type, and a
            // thumbnail may be JPEG where the original is PNG or WebP.
            const auto mimeType = imageMimeType(response.body);
            response.contentType
                = mimeType ? mimeType->toLatin1() : QByteArrayLiteral("application/octet-stream");
            // "private" keeps shared caches from storing a user's picture. The browser may keep it
            // for one day, and since signedUrl gives the same address all day, repeated listings
            // can be served from that copy.
            response.headers.append(
                qMakePair(QByteArray("Cache-Control"), QByteArray("private, max-age=86400")));
            return response;
        },
        files);
}

} // namespace

void registerBackgroundRoutes(ApiRouter& router, ServiceContext& context)
{
    ensureUserProfileColumns(context.store->database());
    // The synchronous handlers each hold a share of this store, so it lives as long as the router
    // keeps them; the upload handler holds only a weak one. The ServiceStore behind it is merely
    // referenced and has to outlive the router's handlers.
    const auto store = std::make_shared<BackgroundStore>(*context.store);
    registerCollectionRoutes(router, store);
    registerImageRoutes(router, store);
    registerImageFileRoute(router, store);
}

} // namespace service
