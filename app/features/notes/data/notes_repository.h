#pragma once

#include "features/notes/models/note.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <optional>

class ApiClient;

// The only client of the service's notes. Failures (ApiException, time-outs, network errors,
// NoteReadError for a reply it cannot read) reach the caller unchanged: nothing is caught,
// retried or reported here.
class NotesRepository {
public:
    explicit NotesRepository(ApiClient& api)
        : m_api(api)
    { }

    // Every note, or those matching the query, in the service's order.
    QCoro::Task<QList<NoteListItem>> list(std::optional<QString> query = std::nullopt);
    QCoro::Task<Note> get(QString id);
    QCoro::Task<Note> create(QJsonArray content);
    // The body holds "title" unless `omitTitle` (null clears the title) and "content" only when
    // given.
    QCoro::Task<Note> update(QString id, std::optional<QJsonArray> content,
        std::optional<QString> title, bool omitTitle);
    QCoro::Task<void> remove(QString id);

    // The request path of a list query: the bare path for no or an empty query.
    static QString listPath(const std::optional<QString>& query);
    // The body of an update.
    static QJsonObject updateBody(const std::optional<QJsonArray>& content,
        const std::optional<QString>& title, bool omitTitle);

private:
    ApiClient& m_api;
};

// One repository around the program's service client, living as long as that client.
extern const ObjectProvider<NotesRepository> notesRepositoryProvider;
