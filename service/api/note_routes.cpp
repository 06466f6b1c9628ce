#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/store/service_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <memory>

// Sermon notes, kept per user. Content is the program's rich-text delta (insert operations),
// stored as the JSON it came in; the list's "preview", the search text and the note's size are
// worked out from it when it is saved, so listing and searching never read the content itself.

namespace service {

namespace {

// A sermon note is a few pages of text (tens of kilobytes with its formatting); a note past
// this was not written by a person. The request may be larger: JSON escapes grow it.
constexpr qint64 kMaxNoteBytes = 1024 * 1024;
constexpr qint64 kMaxNoteBodyBytes = 2 * kMaxNoteBytes;
// Every note of one user together: three thousand notes of a generous 32 KB, a lifetime of
// weekly sermons with room to spare; past it the search would read more than it should.
constexpr qint64 kMaxUserNotesBytes = 100 * 1024 * 1024;
constexpr int kPreviewLength = 120;

// A list of insert operations: objects whose "insert" is a text or an embed object, with an
// object for "attributes" when they have one.
QJsonArray requireContent(const QJsonValue& value)
{
    if (!value.isArray())
        throwInvalidField(
            QStringLiteral("content"), QStringLiteral("must be a list of insert operations"));
    const QJsonArray ops = value.toArray();
    for (const QJsonValue& element : ops) {
        const QJsonObject op = element.toObject();
        const QJsonValue insert = op.value(QLatin1String("insert"));
        const QJsonValue attributes = op.value(QLatin1String("attributes"));
        if (!element.isObject() || !(insert.isString() || insert.isObject())
            || op.contains(QLatin1String("retain")) || op.contains(QLatin1String("delete"))
            || !(attributes.isUndefined() || attributes.isNull() || attributes.isObject()))
            throwInvalidField(
                QStringLiteral("content"), QStringLiteral("must be a list of insert operations"));
    }
    return ops;
}

std::optional<QString> optionalTitle(const QJsonValue& value)
{
    if (value.isNull())
        return std::nullopt;
    if (!value.isString())
        throwInvalidField(QStringLiteral("title"), QStringLiteral("must be a text or null"));
    return value.toString();
}

QString plainText(const std::optional<QJsonArray>& content)
{
    QString text;
    if (!content)
        return text;
    for (const QJsonValue& element : *content) {
        const QJsonValue insert = element.toObject().value(QLatin1String("insert"));
        if (insert.isString())
            text += insert.toString();
    }
    return text;
}

std::optional<QString> previewOf(const std::optional<QJsonArray>& content)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString text = plainText(content);
    text.replace(blanks, QStringLiteral(" "));
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    text.truncate(kPreviewLength);
    return text;
}

// What the list shows of a note, read without its content.
struct NoteListRow {
    QString id;
    std::optional<QString> title;
    std::optional<QString> preview;
    QString createdAt;
    QString updatedAt;

    QJsonObject json() const
    {
        return {
            {QStringLiteral("id"), id},
            {QStringLiteral("title"), title ? QJsonValue(*title) : QJsonValue()},
            {QStringLiteral("preview"), preview ? QJsonValue(*preview) : QJsonValue()},
            {QStringLiteral("created_at"), createdAt},
            {QStringLiteral("updated_at"), updatedAt},
        };
    }
};

struct StoredNote {
    QString id;
    std::optional<QString> title;
    std::optional<QJsonArray> content;
    QString createdAt;
    QString updatedAt;

    QJsonObject fullJson() const
    {
        return {
            {QStringLiteral("id"), id},
            {QStringLiteral("title"), title ? QJsonValue(*title) : QJsonValue()},
            {QStringLiteral("content"), content ? QJsonValue(*content) : QJsonValue()},
            {QStringLiteral("created_at"), createdAt},
            {QStringLiteral("updated_at"), updatedAt},
        };
    }
};

// What a note costs its owner: its content as stored and its title.
qint64 storedSizeOf(const std::optional<QString>& title, const std::optional<QString>& contentText)
{
    return qint64(title.value_or(QString()).toUtf8().size())
        + qint64(contentText.value_or(QString()).toUtf8().size());
}

class Notes {
public:
    explicit Notes(ServiceStore& store)
        : m_store(store)
    {
        db().executeScript(QStringLiteral(R"(
            CREATE TABLE IF NOT EXISTS notes (
                id TEXT PRIMARY KEY,
                user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                title TEXT,
                content TEXT,
                created_at TEXT NOT NULL,
                updated_at TEXT NOT NULL
            );
            CREATE INDEX IF NOT EXISTS notes_by_user ON notes(user_id, updated_at);
        )"));
        // Worked out from the content at every save; rows kept before these columns existed
        // have them worked out once, here. The list reads only its index, and the search only
        // the plain text, kept in a table of its own: neither walks through the content.
        db().addColumnIfMissing(
            QStringLiteral("notes"), QStringLiteral("preview"), QStringLiteral("TEXT"));
        db().addColumnIfMissing(
            QStringLiteral("notes"), QStringLiteral("size_bytes"), QStringLiteral("INTEGER"));
        db().executeScript(QStringLiteral(R"(
            CREATE INDEX IF NOT EXISTS notes_list ON notes(user_id, updated_at DESC,
                created_at DESC, id, title, preview, size_bytes);
            CREATE TABLE IF NOT EXISTS note_search (
                note_id TEXT PRIMARY KEY REFERENCES notes(id) ON DELETE CASCADE,
                text TEXT NOT NULL
            );
        )"));
        fillDerivedColumns();
    }

    SqlConnection& db() { return m_store.database(); }
    QString now() { return storedTime(m_store.now()); }

    // Newest first. With a query, only notes whose title or text holds it, whatever the case.
    std::vector<NoteListRow> list(qint64 userId, const QString& query)
    {
        const QString folded = query.toCaseFolded();
        auto row = folded.isEmpty()
            ? db().statement(QStringLiteral("SELECT id, title, preview, created_at, updated_at, 1 "
                                            "FROM notes WHERE user_id = ? "
                                            "ORDER BY updated_at DESC, created_at DESC, id"),
                userId)
            : db().statement(QStringLiteral("SELECT n.id, n.title, n.preview, n.created_at, "
                                            "n.updated_at, instr(s.text, ?) > 0 FROM notes n "
                                            "LEFT JOIN note_search s ON s.note_id = n.id "
                                            "WHERE n.user_id = ? "
                                            "ORDER BY n.updated_at DESC, n.created_at DESC, n.id"),
                folded, userId);
        std::vector<NoteListRow> notes;
        while (row.step()) {
            NoteListRow note {row.columnText(0), row.columnOptionalText(1),
                row.columnOptionalText(2), row.columnText(3), row.columnText(4)};
            const bool matches = row.columnInt64(5) != 0
                || note.title.value_or(QString()).contains(query, Qt::CaseInsensitive);
            if (matches)
                notes.push_back(std::move(note));
        }
        return notes;
    }

    // Another user's note answers as unknown, so ids cannot be probed.
    StoredNote owned(qint64 userId, const QString& id)
    {
        auto row
            = db().statement(QStringLiteral("SELECT id, title, content, created_at, updated_at "
                                            "FROM notes WHERE id = ? AND user_id = ?"),
                id, userId);
        if (!row.step())
            throw ApiError(HttpStatus::NotFound, QStringLiteral("Note not found."));
        return read(row);
    }

    void insert(qint64 userId, const StoredNote& note)
    {
        const std::optional<QString> text = contentText(note.content);
        const qint64 size = storedSizeOf(note.title, text);
        SqlTransaction transaction(db());
        requireRoom(userId, note.id, size);
        db().execute(QStringLiteral("INSERT INTO notes (id, user_id, title, content, created_at, "
                                    "updated_at, preview, size_bytes) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            note.id, userId, note.title, text, note.createdAt, note.updatedAt,
            previewOf(note.content), size);
        storeSearchText(note);
        transaction.commit();
    }

    void update(qint64 userId, const StoredNote& note)
    {
        const std::optional<QString> text = contentText(note.content);
        const qint64 size = storedSizeOf(note.title, text);
        SqlTransaction transaction(db());
        requireRoom(userId, note.id, size);
        db().execute(QStringLiteral("UPDATE notes SET title = ?, content = ?, updated_at = ?, "
                                    "preview = ?, size_bytes = ? WHERE id = ?"),
            note.title, text, note.updatedAt, previewOf(note.content), size, note.id);
        storeSearchText(note);
        transaction.commit();
    }

    void remove(const QString& id)
    {
        db().execute(QStringLiteral("DELETE FROM notes WHERE id = ?"), id);
    }

private:
    // 413 when a note of `sizeBytes` is past the note limit, or would take the user's notes past
    // theirs. A note that does not grow is always saved, so a user over the limit can still
    // shorten notes.
    void requireRoom(qint64 userId, const QString& noteId, qint64 sizeBytes)
    {
        auto row = db().statement(
            QStringLiteral("SELECT COALESCE(SUM(CASE WHEN id = ?2 THEN 0 ELSE size_bytes END), 0), "
                           "COALESCE(SUM(CASE WHEN id = ?2 THEN size_bytes ELSE 0 END), 0) "
                           "FROM notes WHERE user_id = ?1"),
            userId, noteId);
        row.step();
        const qint64 othersBytes = row.columnInt64(0);
        const qint64 storedBytes = row.columnInt64(1);
        if (sizeBytes <= storedBytes)
            return;
        if (sizeBytes > kMaxNoteBytes)
            throw ApiError(HttpStatus::PayloadTooLarge,
                QStringLiteral("This note is too large to save: a note can hold up to %1 MB.")
                    .arg(kMaxNoteBytes / (1024 * 1024)),
                QJsonObject {{QStringLiteral("limit_bytes"), kMaxNoteBytes}});
        if (othersBytes + sizeBytes > kMaxUserNotesBytes)
            throw ApiError(HttpStatus::PayloadTooLarge,
                QStringLiteral("Your notes are full: together they can hold up to %1 MB. Delete "
                               "notes you no longer need to save this one.")
                    .arg(kMaxUserNotesBytes / (1024 * 1024)),
                QJsonObject {{QStringLiteral("limit_bytes"), kMaxUserNotesBytes}});
    }

    void storeSearchText(const StoredNote& note)
    {
        db().execute(
            QStringLiteral("INSERT OR REPLACE INTO note_search (note_id, text) VALUES (?, ?)"),
            note.id, plainText(note.content).toCaseFolded());
    }

    void fillDerivedColumns()
    {
        for (;;) {
            // A few at a time: notes kept before the limits may be megabytes each.
            std::vector<StoredNote> batch;
            std::vector<std::optional<QString>> texts;
            {
                auto row = db().statement(
                    QStringLiteral("SELECT id, title, content, created_at, updated_at FROM notes "
                                   "WHERE size_bytes IS NULL LIMIT 8"));
                while (row.step()) {
                    batch.push_back(read(row));
                    texts.push_back(row.columnOptionalText(2));
                }
            }
            if (batch.empty())
                return;
            SqlTransaction transaction(db());
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const StoredNote& note = batch[i];
                db().execute(
                    QStringLiteral("UPDATE notes SET preview = ?, size_bytes = ? WHERE id = ?"),
                    previewOf(note.content), storedSizeOf(note.title, texts[i]), note.id);
                storeSearchText(note);
            }
            transaction.commit();
        }
    }

    static std::optional<QString> contentText(const std::optional<QJsonArray>& content)
    {
        if (!content)
            return std::nullopt;
        return QString::fromUtf8(QJsonDocument(*content).toJson(QJsonDocument::Compact));
    }

    static StoredNote read(const SqlStatement& row)
    {
        StoredNote note {row.columnText(0), row.columnOptionalText(1), std::nullopt,
            row.columnText(3), row.columnText(4)};
        if (const auto text = row.columnOptionalText(2)) {
            const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
            if (document.isArray())
                note.content = document.array();
        }
        return note;
    }

    ServiceStore& m_store;
};

} // namespace

void registerNoteRoutes(ApiRouter& router, ServiceContext& context)
{
    auto notes = std::make_shared<Notes>(*context.store);
    const RouteOptions bodyCap {.maxBodyBytes = std::min(kMaxNoteBodyBytes, router.maxBodyBytes())};

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/notes"), RouteAuth::Bearer,
        [notes](const ApiRequest& request) {
            // Form encoding: "+" is a blank.
            const QString query = queryFieldValue(request.query, u"q", PlusSign::blank).trimmed();
            QJsonArray items;
            for (const NoteListRow& note : notes->list(request.userId, query))
                items.append(note.json());
            return ApiResponse::json(QJsonObject {{QStringLiteral("notes"), items}});
        });

    router.add(
        HttpMethod::Post, QStringLiteral("/api/v1/notes"), RouteAuth::Bearer,
        [notes](const ApiRequest& request) {
            StoredNote note;
            note.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QJsonValue content = request.json.value(QLatin1String("content"));
            if (!content.isUndefined())
                note.content = requireContent(content);
            const QJsonValue title = request.json.value(QLatin1String("title"));
            if (!title.isUndefined())
                note.title = optionalTitle(title);
            note.createdAt = note.updatedAt = notes->now();
            notes->insert(request.userId, note);
            return ApiResponse::json(
                QJsonObject {{QStringLiteral("note"), note.fullJson()}}, HttpStatus::Created);
        },
        bodyCap);

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/notes/{id}"), RouteAuth::Bearer,
        [notes](const ApiRequest& request) {
            const StoredNote note
                = notes->owned(request.userId, request.param(QStringLiteral("id")));
            return ApiResponse::json(QJsonObject {{QStringLiteral("note"), note.fullJson()}});
        });

    router.add(
        HttpMethod::Put, QStringLiteral("/api/v1/notes/{id}"), RouteAuth::Bearer,
        [notes](const ApiRequest& request) {
            // Both members are read before anything changes, so a bad one changes nothing.
            std::optional<QJsonArray> content;
            const QJsonValue contentValue = request.json.value(QLatin1String("content"));
            if (!contentValue.isUndefined())
                content = requireContent(contentValue);
            const QJsonValue titleValue = request.json.value(QLatin1String("title"));
            const std::optional<QString> title
                = titleValue.isUndefined() ? std::nullopt : optionalTitle(titleValue);
            StoredNote note = notes->owned(request.userId, request.param(QStringLiteral("id")));
            if (content)
                note.content = content;
            if (!titleValue.isUndefined())
                note.title = title;
            note.updatedAt = notes->now();
            notes->update(request.userId, note);
            return ApiResponse::json(QJsonObject {{QStringLiteral("note"), note.fullJson()}});
        },
        bodyCap);

    router.add(HttpMethod::Delete, QStringLiteral("/api/v1/notes/{id}"), RouteAuth::Bearer,
        [notes](const ApiRequest& request) {
            const StoredNote note
                = notes->owned(request.userId, request.param(QStringLiteral("id")));
            notes->remove(note.id);
            return ApiResponse::json(
                QJsonObject {{QStringLiteral("message"), QStringLiteral("Note deleted.")}});
        });
}

} // namespace service
