#include "features/notes/data/notes_repository.h"

#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "platform/state/ref.h"

namespace {

const QString kNotesPath = QStringLiteral("/api/v1/notes");

Note noteOf(const QJsonObject& reply)
{
    const QJsonValue note = reply.value(QLatin1String("note"));
    if (!note.isObject())
        throw NoteReadError("the reply has no \"note\" object");
    return Note::fromJson(note.toObject());
}

} // namespace

QString NotesRepository::listPath(const std::optional<QString>& query)
{
    if (!query || query->isEmpty())
        return kNotesPath;
    return ApiPath(kNotesPath).query(QStringLiteral("q"), *query);
}

QJsonObject NotesRepository::updateBody(
    const std::optional<QJsonArray>& content, const std::optional<QString>& title, bool omitTitle)
{
    QJsonObject body;
    if (!omitTitle)
        body.insert(QStringLiteral("title"), title ? QJsonValue(*title) : QJsonValue());
    if (content)
        body.insert(QStringLiteral("content"), *content);
    return body;
}

QCoro::Task<QList<NoteListItem>> NotesRepository::list(std::optional<QString> query)
{
    const QString path = listPath(query);
    const QJsonObject reply = co_await m_api.get(path);
    const QJsonValue notes = reply.value(QLatin1String("notes"));
    if (!notes.isArray())
        throw NoteReadError("the reply has no \"notes\" list");
    QList<NoteListItem> items;
    for (const QJsonValue& entry : notes.toArray()) {
        if (!entry.isObject())
            throw NoteReadError("a notes list entry is not an object");
        items.append(NoteListItem::fromJson(entry.toObject()));
    }
    co_return items;
}

QCoro::Task<Note> NotesRepository::get(QString id)
{
    const QString path = ApiPath(kNotesPath).segment(id);
    const QJsonObject reply = co_await m_api.get(path);
    co_return noteOf(reply);
}

QCoro::Task<Note> NotesRepository::create(QJsonArray content)
{
    QJsonObject body;
    body.insert(QStringLiteral("content"), content);
    const QJsonObject reply = co_await m_api.post(kNotesPath, body);
    co_return noteOf(reply);
}

QCoro::Task<Note> NotesRepository::update(
    QString id, std::optional<QJsonArray> content, std::optional<QString> title, bool omitTitle)
{
    const QString path = ApiPath(kNotesPath).segment(id);
    const QJsonObject body = updateBody(content, title, omitTitle);
    const QJsonObject reply = co_await m_api.put(path, body);
    co_return noteOf(reply);
}

QCoro::Task<void> NotesRepository::remove(QString id)
{
    const QString path = ApiPath(kNotesPath).segment(id);
    co_await m_api.del(path);
}

const ObjectProvider<NotesRepository> notesRepositoryProvider {"notesRepositoryProvider",
    [](Ref& ref) { return std::make_unique<NotesRepository>(ref.watch(apiClientProvider)); }};
