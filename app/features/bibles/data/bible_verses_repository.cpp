/*
 * Fetches one chapter as a map from verse number to text, choosing by the version's source between
 * the service and the local database. Both paths end in the same kind of map, so callers handle
 * one result. On the cloud path the request path is built, the reply awaited, and readVerses
 * decides whether it is readable.
 */
#include "bible_verses_repository.h"

#include "core/services/api_client.h"
#include "features/bibles/models/bibles_errors.h"

namespace {

QMap<int, QString> readVerses(const QJsonObject& reply)
{
    const QJsonValue verses = reply.value(QLatin1String("verses"));
    QMap<int, QString> out;
    if (verses.isObject()) {
        const QJsonObject members = verses.toObject();
        for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
            bool isNumber = false;
            const int number = it.key().toInt(&isNumber, 10);
            // Drops a bad member alone instead of failing the chapter: "3" gives 3, while "0",
            // "3a" or a value that is not text is passed over.
            if (!isNumber || number < 1 || !it.value().isString())
                continue;
            out.insert(number, it.value().toString());
        }
        return out;
    }
    // An empty list counts as a chapter without verses; a filled list or a missing member is
    // refused below.
    if (verses.isArray() && verses.toArray().isEmpty())
        return out;
    throw JsonFormatException(QStringLiteral("Unexpected verses payload"));
}

} // namespace

BibleVersesRepository::BibleVersesRepository(ApiClient& client, LocalBiblesRepository local)
    : m_client(&client)
    , m_local(local)
{ }

QString BibleVersesRepository::cloudChapterPath(
    const QString& book, int chapter, std::optional<qint64> versionId)
{
    // The longest chapter, Psalm 119, has 176 verses, so 1 to 200 covers any chapter whole.
    ApiPath path(QStringLiteral("/api/v1/verses"));
    path.query(QStringLiteral("book"), book)
        .query(QStringLiteral("chapter"), chapter)
        .query(QStringLiteral("verse_start"), 1)
        .query(QStringLiteral("verse_end"), 200);
    if (versionId)
        path.query(QStringLiteral("version_id"), *versionId);
    return path;
}

QCoro::Task<QMap<int, QString>> BibleVersesRepository::fetchChapter(
    QString book, int chapter, BibleVersion version)
{
    if (version.source == BibleVersionSource::cloud)
        return fetchFromCloud(std::move(book), chapter, std::move(version));
    return fetchFromLocal(std::move(book), chapter, std::move(version));
}

QCoro::Task<QMap<int, QString>> BibleVersesRepository::fetchFromCloud(
    QString book, int chapter, BibleVersion version)
{
    // Copied before the co_await, so the resumed coroutine does not touch this object; the client
    // itself must outlive the request.
    ApiClient* client = m_client;
    const QString path = cloudChapterPath(book, chapter, version.id);
    const QJsonObject reply = co_await client->get(path);
    co_return readVerses(reply);
}

QCoro::Task<QMap<int, QString>> BibleVersesRepository::fetchFromLocal(
    QString book, int chapter, BibleVersion version)
{
    // Thrown inside a coroutine, so it reaches the caller when the task is awaited, not from the
    // call.
    if (!version.id) {
        throw StateException(
            QStringLiteral("Selected bible is missing its local id \u2014 re-sync to fix."));
    }
    const LocalBiblesRepository local = m_local;
    co_return co_await local.fetchChapter(book, chapter, *version.id);
}
