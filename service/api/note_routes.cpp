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
// stored as the JSON it came in; the list's "preview" and the search text are worked out from it.

namespace service {

namespace {

// A sermon note is a few pages of text; a body past this was not written by a person.
constexpr qint64 kMaxNoteBodyBytes = 2 * 1024 * 1024;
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

struct StoredNote {
    QString id;
    std::optional<QString> title;
    std::optional<QJsonArray> content;
    QString createdAt;
    QString updatedAt;

    QJsonObject listJson() const
    {
        const auto preview = previewOf(content);
        return {
            {QStringLiteral("id"), id},
            {QStringLiteral("title"), title ? QJsonValue(*title) : QJsonValue()},
            {QStringLiteral("preview"), preview ? QJsonValue(*preview) : QJsonValue()},
            {QStringLiteral("created_at"), createdAt},
            {QStringLiteral("updated_at"), updatedAt},
        };
    }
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

class Notes {
public:
    explicit Notes(ServiceStore& store)
        : m_store(store)
    {
        db().exec(QStringLiteral(R"(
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
    }

    SqliteDatabase& db() { return m_store.database(); }
    QString now() { return storedTime(m_store.now()); }

    std::vector<StoredNote> list(qint64 userId)
    {
        auto row = db().query(QStringLiteral("SELECT id, title, content, created_at, updated_at "
                                             "FROM notes WHERE user_id = ? "
                                             "ORDER BY updated_at DESC, created_at DESC, id"),
            userId);
        std::vector<StoredNote> notes;
        while (row.step())
            notes.push_back(read(row));
        return notes;
    }

    // Another user's note answers as unknown, so ids cannot be probed.
    StoredNote owned(qint64 userId, const QString& id)
    {
        auto row = db().query(QStringLiteral("SELECT id, title, content, created_at, updated_at "
                                             "FROM notes WHERE id = ? AND user_id = ?"),
            id, userId);
        if (!row.step())
            throw ApiError(HttpStatus::NotFound, QStringLiteral("Note not found."));
        return read(row);
    }

    void insert(qint64 userId, const StoredNote& note)
    {
        db().execute(QStringLiteral("INSERT INTO notes (id, user_id, title, content, created_at, "
                                    "updated_at) VALUES (?, ?, ?, ?, ?, ?)"),
            note.id, userId, note.title, contentText(note.content), note.createdAt, note.updatedAt);
    }

    void update(const StoredNote& note)
    {
        db().execute(
            QStringLiteral("UPDATE notes SET title = ?, content = ?, updated_at = ? WHERE id = ?"),
            note.title, contentText(note.content), note.updatedAt, note.id);
    }

    void remove(const QString& id)
    {
        db().execute(QStringLiteral("DELETE FROM notes WHERE id = ?"), id);
    }

private:
    static std::optional<QString> contentText(const std::optional<QJsonArray>& content)
    {
        if (!content)
            return std::nullopt;
        return QString::fromUtf8(QJsonDocument(*content).toJson(QJsonDocument::Compact));
    }

    static StoredNote read(const SqliteStatement& row)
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
            QString raw = request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyEncoded);
            raw.replace(QLatin1Char('+'), QLatin1Char(' '));
            const QString query = QUrl::fromPercentEncoding(raw.toUtf8()).trimmed();
            QJsonArray items;
            for (const StoredNote& note : notes->list(request.userId)) {
                const bool matches = query.isEmpty()
                    || note.title.value_or(QString()).contains(query, Qt::CaseInsensitive)
                    || plainText(note.content).contains(query, Qt::CaseInsensitive);
                if (matches)
                    items.append(note.listJson());
            }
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
            notes->update(note);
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
