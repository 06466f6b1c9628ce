/*
 * Serves two read-only, bearer-authenticated endpoints over the installed Bible modules: the list
 * of versions and the verses of one chapter. Both run through the same id mapping, so an id taken
 * from the list can be sent back as version_id to pick that module. Bad query input ends in a 422
 * carrying a per-field errors object, and a missing library or version in a 404, both thrown as
 * ApiError from wherever the check fails. The handlers share only the library pointer, which is
 * read once at registration.
 */
#include "scripture/book_tables.h"
#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/sword/sword_library.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QUrl>

namespace service {
namespace {

// The Bibles Debian ships, with the ids and years the service has always given them. Any
// other Bible module installed gets an id derived from its name, stable across restarts.
struct KnownBible {
    const char* module;
    int id;
    int year;
};

// Clients may hold on to these ids, so an entry's id must not change or be reused. New ids must
// stay below 1000, where the derived range begins.
constexpr KnownBible kKnownBibles[] = {
    {"engKJV2006eb", 1, 1611},
    {"engWEB2015eb", 2, 2000},
    {"spaRV1909eb", 3, 1909},
};

constexpr auto kDefaultModule = "engKJV2006eb";

// Returns the fixed id for a listed module, otherwise one computed from the name alone, so it does
// not depend on what else is installed or in which order.
qint64 versionId(const QString& module)
{
    for (const KnownBible& known : kKnownBibles) {
        if (module == QLatin1String(known.module))
            return known.id;
    }
    const QByteArray digest = QCryptographicHash::hash(module.toUtf8(), QCryptographicHash::Sha256);
    // Packs the first four digest bytes, most significant first: 01 02 03 04 becomes 0x01020304,
    // or 16909060, giving id 16910060. The largest possible result is 2000000999, below the signed
    // 32-bit limit of 2147483647.
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | quint8(digest.at(i));
    // Clear of the fixed ids, and positive in any client's 32-bit integer.
    return 1000 + qint64(value % 2000000000u);
}

int versionYear(const QString& module)
{
    for (const KnownBible& known : kKnownBibles) {
        if (module == QLatin1String(known.module))
            return known.year;
    }
    // Zero stands for an unknown year and is sent to clients as it is.
    return 0;
}

// Keeps the library's own order, which decides the last fallback in versionFor.
QList<SwordModuleInfo> bibles(const SwordLibrary& sword)
{
    QList<SwordModuleInfo> out;
    for (const SwordModuleInfo& info : sword.modules()) {
        if (info.isBible())
            out.append(info);
    }
    return out;
}

// A query value as a form encodes it: "+" is a blank, the rest percent-decoded.
QString formValue(const ApiRequest& request, const QString& key)
{
    return queryFieldValue(request.query, key, PlusSign::blank);
}

// Being noreturn lets callers use a checked value straight after the call without a further
// branch.
[[noreturn]] void unprocessable(const QString& field, const QString& message)
{
    throw ApiError(HttpStatus::UnprocessableEntity, message,
        QJsonObject {{QStringLiteral("errors"), QJsonObject {{field, QJsonArray {message}}}}});
}

// A positive whole number from the query; absent when the parameter is.
std::optional<int> positiveNumber(const ApiRequest& request, const QString& key)
{
    if (!request.query.hasQueryItem(key))
        return std::nullopt;
    bool ok = false;
    const int value = formValue(request, key).trimmed().toInt(&ok, 10);
    // A parameter that is present but empty, non-numeric or too large for int fails the conversion
    // and gets a 422, while only a missing one yields nullopt.
    if (!ok || value < 1)
        unprocessable(key, QStringLiteral("The %1 must be a positive whole number.").arg(key));
    return value;
}

// An explicit version_id must match an installed module and never falls back. Without one, the
// default module is chosen, then the first installed Bible.
SwordModuleInfo versionFor(const ApiRequest& request, const SwordLibrary& sword)
{
    const QList<SwordModuleInfo> installed = bibles(sword);
    if (request.query.hasQueryItem(QStringLiteral("version_id"))) {
        bool ok = false;
        const qint64 id
            = formValue(request, QStringLiteral("version_id")).trimmed().toLongLong(&ok);
        if (!ok) {
            unprocessable(QStringLiteral("version_id"),
                QStringLiteral("The version id must be a whole number."));
        }
        // A derived id cannot be turned back into a name, so each installed module's id is
        // computed and compared.
        for (const SwordModuleInfo& info : installed) {
            if (versionId(info.name) == id)
                return info;
        }
        throw ApiError(HttpStatus::NotFound, QStringLiteral("Bible version not found."));
    }
    for (const SwordModuleInfo& info : installed) {
        if (info.name == QLatin1String(kDefaultModule))
            return info;
    }
    if (installed.isEmpty())
        throw ApiError(HttpStatus::NotFound, QStringLiteral("No Bible version is installed."));
    return installed.constFirst();
}

} // namespace

void registerBibleRoutes(ApiRouter& router, ServiceContext& context)
{
    // The handlers copy this pointer, so the library must outlive them. It may be null: the list
    // is then empty and verse requests get a 404.
    SwordLibrary* sword = context.sword;

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/bible-versions"), RouteAuth::Bearer,
        [sword](const ApiRequest&) {
            QJsonArray versions;
            if (sword) {
                for (const SwordModuleInfo& info : bibles(*sword)) {
                    versions.append(QJsonObject {
                        {QStringLiteral("id"), versionId(info.name)},
                        {QStringLiteral("name"), info.description},
                        {QStringLiteral("abbreviation"), info.abbreviation},
                        {QStringLiteral("year"), versionYear(info.name)},
                        {QStringLiteral("language"), info.language},
                    });
                }
            }
            return ApiResponse::json(versions);
        });

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/verses"), RouteAuth::Bearer,
        [sword](const ApiRequest& request) {
            const QString book = formValue(request, QStringLiteral("book")).trimmed();
            if (book.isEmpty())
                unprocessable(
                    QStringLiteral("book"), QStringLiteral("The book field is required."));
            const std::optional<int> chapter = positiveNumber(request, QStringLiteral("chapter"));
            if (!chapter) {
                unprocessable(
                    QStringLiteral("chapter"), QStringLiteral("The chapter field is required."));
            }
            const int verseStart
                = positiveNumber(request, QStringLiteral("verse_start")).value_or(1);
            // With no upper bound given, the range runs to the end of the chapter.
            const int verseEnd = positiveNumber(request, QStringLiteral("verse_end"))
                                     .value_or(std::numeric_limits<int>::max());
            // Input is checked before the library, so a malformed book, chapter or verse gets a
            // 422 even when no library exists.
            if (osisBookId(book).isEmpty())
                unprocessable(QStringLiteral("book"), QStringLiteral("Unknown book: %1").arg(book));
            if (!sword)
                throw ApiError(HttpStatus::NotFound, QStringLiteral("Bible version not found."));

            const SwordModuleInfo version = versionFor(request, *sword);
            QJsonObject verses;
            const QMap<int, QString> chapterText = sword->chapter(version.name, book, *chapter);
            for (auto it = chapterText.constBegin(); it != chapterText.constEnd(); ++it) {
                // Both ends are inclusive: 3 to 5 returns three verses if the chapter has them. A
                // start beyond the end gives an empty object, not an error.
                if (it.key() >= verseStart && it.key() <= verseEnd)
                    verses.insert(QString::number(it.key()), it.value());
            }
            return ApiResponse::json(QJsonObject {
                {QStringLiteral("book"), book},
                {QStringLiteral("chapter"), *chapter},
                {QStringLiteral("version_id"), versionId(version.name)},
                {QStringLiteral("verses"), verses},
            });
        });
}

} // namespace service
