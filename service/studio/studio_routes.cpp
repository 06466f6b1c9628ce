/*
 * Serves two bearer-authenticated routes over a user's saved transcripts: one lists ended sessions
 * with the state of their study panels, the other generates the items of one panel from chosen
 * sessions. Both share a StudioStore, which keeps generated replies in a table of its own. A
 * generation request is parsed, its sessions are looked up and hashed, and a stored reply with the
 * same hash is sent back as it is. Otherwise the coroutine waits for the Bible index, runs the
 * local generator and stores the new reply before sending it.
 */
#include "service/studio/studio_routes.h"

#include "service/api/api_router.h"
#include "service/api/service_context.h"
#include "service/passage/bible_index.h"
#include "service/passage/bible_index_loader.h"
#include "service/store/service_store.h"
#include "service/studio/local_studio_generator.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUuid>
#include <algorithm>
#include <cmath>

namespace service {

namespace {

const QStringList kPanels {QStringLiteral("quotes"), QStringLiteral("application"),
    QStringLiteral("devotional"), QStringLiteral("summary"), QStringLiteral("bible_study")};

// The service keeps UTC; the studio lists times as this machine's clock showed them, with its
// offset, so the page can show the calendar day the service was held on.
QJsonValue localTime(const std::optional<QString>& stored)
{
    if (!stored)
        return QJsonValue();
    const QDateTime utc = parsedTime(*stored);
    if (!utc.isValid())
        return QJsonValue();
    // Qt's ISO format prints an offset for a fixed-offset time but none for a plain local time, so
    // the zone's offset at that moment is fixed onto the value. On a clock two hours ahead, 23:30
    // UTC comes out as 01:30+02:00 on the next day.
    return utc.toOffsetFromUtc(utc.toLocalTime().offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString compactJson(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

class StudioStore {
public:
    explicit StudioStore(ServiceStore& store)
        : m_store(store)
    {
        // The UNIQUE key allows one row per user, panel, set of sessions and parameters, which is
        // what lets INSERT OR REPLACE swap an outdated reply for a new one. sessions_hash stays
        // outside the key, so a changed transcript replaces its row instead of adding a second.
        db().executeScript(QStringLiteral(R"(
            CREATE TABLE IF NOT EXISTS studio_generations (
                id TEXT PRIMARY KEY,
                user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                panel TEXT NOT NULL,
                session_key TEXT NOT NULL,
                params_key TEXT NOT NULL,
                sessions_hash TEXT NOT NULL,
                status TEXT NOT NULL,
                reply TEXT NOT NULL,
                UNIQUE (user_id, panel, session_key, params_key)
            );
        )"));
    }

    SqlConnection& db() { return m_store.database(); }
    QDateTime now() const { return m_store.now(); }

    // The user's own session with saved chunks, else 404: another user's is not shown to exist.
    QString startedAtOfSaved(qint64 userId, const QString& id)
    {
        auto row
            = db().statement(QStringLiteral("SELECT s.started_at FROM transcription_sessions s "
                                            "WHERE s.id = ? AND s.user_id = ? AND EXISTS "
                                            "(SELECT 1 FROM transcript_chunks c "
                                            "WHERE c.session_id = s.id)"),
                id, userId);
        if (!row.step())
            throw ApiError(HttpStatus::NotFound, QStringLiteral("Transcript not found."));
        return row.columnText(0);
    }

    // Expects an id that startedAtOfSaved has already accepted for this user. The order must be
    // repeatable, because generationReply hashes the chunks in the order given here.
    QList<TranscriptChunk> chunks(const QString& sessionId)
    {
        auto row = db().statement(QStringLiteral("SELECT client_idx, content, start_time, end_time "
                                                 "FROM transcript_chunks WHERE session_id = ? "
                                                 "ORDER BY sequence_order, client_idx"),
            sessionId);
        QList<TranscriptChunk> list;
        while (row.step()) {
            list.append({sessionId + QLatin1Char(':') + QString::number(row.columnInt64(0)),
                row.columnText(1), row.columnDouble(2), row.columnDouble(3)});
        }
        return list;
    }

    // Maps panel names to the status of generations that include this session, alone or with
    // others. Where a panel has several rows, complete wins once seen; otherwise the last row read
    // stands. A panel without a row is absent.
    QJsonObject panelStatus(qint64 userId, const QString& sessionId)
    {
        auto row = db().statement(QStringLiteral("SELECT panel, status, session_key "
                                                 "FROM studio_generations WHERE user_id = ? "
                                                 "ORDER BY panel, session_key, params_key"),
            userId);
        QJsonObject status;
        while (row.step()) {
            // Whole ids are compared after splitting, so session 1 does not match a key such as
            // 12,31.
            const QStringList ids = row.columnText(2).split(QLatin1Char(','));
            const QString panel = row.columnText(0);
            if (ids.contains(sessionId) && status.value(panel).toString() != u"complete")
                status.insert(panel, row.columnText(1));
        }
        return status;
    }

private:
    ServiceStore& m_store;
};

struct GenerationRequest {
    QStringList sessionIds; // as sent, duplicates dropped
    QString panel;
    QJsonValue params; // as sent: an object or null
    int days = LocalStudioGenerator::kMaxDays;
};

// Stops at the first bad field. The code after each check relies on throwInvalidField not
// returning.
GenerationRequest readRequest(const QJsonObject& body)
{
    GenerationRequest request;
    const QJsonValue ids = body.value(u"session_ids");
    if (ids.isUndefined() || ids.isNull())
        throwInvalidField(QStringLiteral("session_ids"), QStringLiteral("is required"));
    if (!ids.isArray() || ids.toArray().isEmpty())
        throwInvalidField(
            QStringLiteral("session_ids"), QStringLiteral("must be a non-empty array"));
    for (const QJsonValue& id : ids.toArray()) {
        if (!id.isString() || id.toString().isEmpty())
            throwInvalidField(
                QStringLiteral("session_ids"), QStringLiteral("must hold session ids"));
        if (!request.sessionIds.contains(id.toString()))
            request.sessionIds.append(id.toString());
    }
    const QJsonValue panel = body.value(u"panel");
    if (!panel.isString() || !kPanels.contains(panel.toString()))
        throwInvalidField(QStringLiteral("panel"),
            QStringLiteral("must be one of %1").arg(kPanels.join(QStringLiteral(", "))));
    request.panel = panel.toString();
    const QJsonValue params = body.value(u"params");
    // A null params counts as absent and leaves days at its default, but a null days inside params
    // is refused below because it is not a number.
    if (!params.isUndefined() && !params.isNull()) {
        if (!params.isObject())
            throwInvalidField(QStringLiteral("params"), QStringLiteral("must be an object"));
        request.params = params;
        const QJsonValue days = params.toObject().value(u"days");
        if (!days.isUndefined()) {
            // A non-number falls back to -1. The trunc test takes 3 and 3.0 but refuses 2.5, and
            // the range is checked before the cast, so int(d) loses nothing.
            const double d = days.toDouble(-1);
            if (!days.isDouble() || !std::isfinite(d) || std::trunc(d) != d || d < 1
                || d > LocalStudioGenerator::kMaxDays) {
                throwInvalidField(QStringLiteral("params.days"),
                    QStringLiteral("must be an integer from 1 to 7"));
            }
            request.days = int(d);
        }
    }
    return request;
}

QJsonObject itemJson(const GeneratedItem& item, const QString& generationId, int position)
{
    QJsonObject json {
        {QStringLiteral("id"), QStringLiteral("%1-%2").arg(generationId).arg(position)},
        {QStringLiteral("kind"), item.kind},
        {QStringLiteral("position"), position},
        {QStringLiteral("text"), item.text},
    };
    // A field without a value is left out rather than sent as null. The test is for presence, so a
    // start time or index of 0 is still written.
    const auto put = [&json](const char* key, const auto& value) {
        if (value)
            json.insert(QLatin1String(key), *value);
    };
    put("group_kind", item.groupKind);
    put("group_index", item.groupIndex);
    put("ref", item.ref);
    put("chunk_id", item.chunkId);
    put("start_time", item.startTime);
    put("end_time", item.endTime);
    put("score", item.score);
    put("chapter", item.chapter);
    put("verse_start", item.verseStart);
    put("verse_end", item.verseEnd);
    return json;
}

// Arguments are taken by value because the coroutine can still be suspended after the calling
// handler has returned; references to that handler's locals would dangle.
QCoro::Task<ApiResponse> generationReply(
    std::shared_ptr<StudioStore> store, QPointer<BibleIndexLoader> loader, ApiRequest request)
{
    const GenerationRequest wanted = readRequest(request.json);
    const qint64 userId = request.userId;

    // The sessions in the order they were held, whatever order they were sent in.
    QList<std::pair<QString, QString>> sessions; // started_at, id
    for (const QString& id : wanted.sessionIds)
        sessions.append({store->startedAtOfSaved(userId, id), id});
    // Pairs compare by started_at, then by id on a tie. This order feeds the hash and the
    // generator; the list sorted by id below feeds the key.
    std::sort(sessions.begin(), sessions.end());
    // Sorting makes the key independent of the order sent: b,a and a,b both give a,b, the comma
    // form that panelStatus splits.
    QStringList sorted = wanted.sessionIds;
    std::sort(sorted.begin(), sorted.end());
    const QString sessionKey = sorted.join(QLatin1Char(','));
    // A devotional request keys on its days, for example {"days":3}, and one without days shares
    // the row of one that sends the maximum. The other panels use an empty key, so different
    // params find the same stored reply.
    const QString paramsKey = wanted.panel == u"devotional"
        ? compactJson(QJsonObject {{QStringLiteral("days"), wanted.days}})
        : QString();

    QList<TranscriptChunk> chunks;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const auto& session : sessions) {
        for (const TranscriptChunk& chunk : store->chunks(session.second)) {
            // The separator bytes mark where the id and the content end. Without them, id a with
            // content bc would hash like id ab with content c.
            hash.addData(chunk.id.toUtf8());
            hash.addData(QByteArrayView("\x1f", 1));
            hash.addData(chunk.content.toUtf8());
            hash.addData(QByteArrayView("\x1e", 1));
            chunks.append(chunk);
        }
    }
    const QString sessionsHash = QString::fromLatin1(hash.result().toHex());

    {
        // The enclosing block ends this statement before the coroutine can suspend, so the read
        // does not stay open during the wait for the index.
        auto row = store->db().statement(QStringLiteral("SELECT sessions_hash, reply FROM "
                                                        "studio_generations WHERE user_id = ? AND "
                                                        "panel = ? AND session_key = ? AND "
                                                        "params_key = ?"),
            userId, wanted.panel, sessionKey, paramsKey);
        // The same input as before answers as before.
        if (row.step() && row.columnText(0) == sessionsHash)
            co_return ApiResponse::json(
                QJsonDocument::fromJson(row.columnText(1).toUtf8()).object());
    }

    auto waiting = BibleIndexLoader::waitForIndex(loader);
    // The index can be null or empty here. The lookup then stays an empty function and generation
    // still goes ahead.
    BibleIndex* index = co_await std::move(waiting);
    LocalStudioGenerator::VerseLookup lookup;
    if (index && !index->isEmpty()) {
        lookup = [index](const QString& book, int chapter, int verse) {
            return index->verseText(book, chapter, verse);
        };
    }
    const QList<GeneratedItem> items
        = LocalStudioGenerator(lookup).generate(wanted.panel, chunks, wanted.days);

    // A name-based UUID: the same user, panel, sessions, parameters and transcript text give the
    // same id again, while changed text changes sessionsHash and with it the id.
    const QString id = QUuid::createUuidV5(QUuid(),
        QStringList {QString::number(userId), wanted.panel, sessionKey, paramsKey, sessionsHash}
            .join(QLatin1Char('|')))
                           .toString(QUuid::WithoutBraces);
    QJsonArray itemList;
    for (int i = 0; i < items.size(); ++i)
        itemList.append(itemJson(items[i], id, i));
    const QString now = store->now().toUTC().toString(Qt::ISODateWithMs);
    // The whole object is stored, so a repeated request gets these same times back, not the time
    // of the repeat.
    const QJsonObject generation {
        {QStringLiteral("id"), id},
        {QStringLiteral("panel"), wanted.panel},
        {QStringLiteral("status"), QStringLiteral("complete")},
        {QStringLiteral("model"), QString::fromLatin1(LocalStudioGenerator::kModel)},
        {QStringLiteral("session_ids"), QJsonArray::fromStringList(sorted)},
        {QStringLiteral("params"), wanted.params},
        {QStringLiteral("sessions_hash"), sessionsHash},
        {QStringLiteral("stale"), false},
        {QStringLiteral("error"), QJsonValue()},
        {QStringLiteral("started_at"), now},
        {QStringLiteral("completed_at"), now},
        {QStringLiteral("items"), itemList},
    };
    const QJsonObject reply {{QStringLiteral("generation"), generation}};
    // Replaces the row of an older transcript, which has the same unique key but another hash. It
    // runs after generation, so an exception there leaves the earlier row in place.
    store->db().execute(QStringLiteral("INSERT OR REPLACE INTO studio_generations (id, user_id, "
                                       "panel, session_key, params_key, sessions_hash, status, "
                                       "reply) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        id, userId, wanted.panel, sessionKey, paramsKey, sessionsHash, QStringLiteral("complete"),
        compactJson(reply));
    co_return ApiResponse::json(reply);
}

} // namespace

void registerStudioRoutes(ApiRouter& router, ServiceContext& context)
{
    // Constructing the store also creates its table. The handlers share ownership of the store,
    // but it refers to the context's ServiceStore, which must outlive them.
    auto store = std::make_shared<StudioStore>(*context.store);
    const QPointer<BibleIndexLoader> loader = context.bibleIndex;

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/studio/transcripts"), RouteAuth::Bearer,
        [store](const ApiRequest& request) {
            auto row = store->db().statement(
                QStringLiteral("SELECT s.id, s.started_at, s.ended_at, s.duration_seconds "
                               "FROM transcription_sessions s WHERE s.user_id = ? AND "
                               "s.ended_at IS NOT NULL AND EXISTS (SELECT 1 FROM "
                               "transcript_chunks c WHERE c.session_id = s.id) "
                               "ORDER BY s.started_at DESC, s.id DESC"),
                request.userId);
            QJsonArray transcripts;
            // Runs parallel to transcripts: ids[i] belongs to entry i, so both are appended in the
            // same pass.
            QStringList ids;
            while (row.step()) {
                ids.append(row.columnText(0));
                transcripts.append(QJsonObject {
                    {QStringLiteral("id"), row.columnText(0)},
                    {QStringLiteral("title"), QString()},
                    {QStringLiteral("duration_seconds"), row.columnInt64(3)},
                    {QStringLiteral("status"), QStringLiteral("ended")},
                    {QStringLiteral("started_at"), localTime(row.columnOptionalText(1))},
                    {QStringLiteral("ended_at"), localTime(row.columnOptionalText(2))},
                });
            }
            // Drops the finished list query before panelStatus runs its own queries on the same
            // connection.
            row = SqlStatement();
            for (qsizetype i = 0; i < transcripts.size(); ++i) {
                // Reading an array element gives a copy, so the extended object has to be put back
                // with replace.
                QJsonObject transcript = transcripts.at(i).toObject();
                transcript.insert(
                    QStringLiteral("panel_status"), store->panelStatus(request.userId, ids[i]));
                transcripts.replace(i, transcript);
            }
            return ApiResponse::json(QJsonObject {{QStringLiteral("transcripts"), transcripts}});
        });

    router.addAsync(HttpMethod::Post, QStringLiteral("/api/v1/studio/generations"),
        RouteAuth::Bearer, [store, loader](ApiRequest request) {
            // A plain lambda that passes copies of its captures on. If it were a coroutine itself,
            // its captures would live only as long as the lambda object.
            return generationReply(store, loader, std::move(request));
        });
}

} // namespace service
