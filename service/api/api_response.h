#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QtHttpServer/QHttpServerResponder>
#include <exception>
#include <optional>

namespace service {

using HttpStatus = QHttpServerResponder::StatusCode;

// What a handler answers. Replies are JSON unless a route says otherwise.
struct ApiResponse {
    HttpStatus status = HttpStatus::Ok;
    QByteArray contentType = QByteArrayLiteral("application/json");
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static ApiResponse json(const QJsonObject& object, HttpStatus status = HttpStatus::Ok);
    static ApiResponse json(const QJsonArray& array, HttpStatus status = HttpStatus::Ok);
    // The error shape every client reads: {"message": "..."} plus any extra members.
    static ApiResponse message(
        HttpStatus status, const QString& message, const QJsonObject& extra = {});
    static ApiResponse noContent();
};

// Thrown by a handler (or anything it calls) to answer with an error reply.
class ApiError : public std::exception {
public:
    ApiError(HttpStatus status, QString message, QJsonObject extra = {});

    const char* what() const noexcept override { return m_what.constData(); }
    HttpStatus status() const { return m_status; }
    const QString& message() const { return m_message; }
    ApiResponse toResponse() const;

private:
    HttpStatus m_status;
    QString m_message;
    QJsonObject m_extra;
    QByteArray m_what;
};

// A 422 whose "errors" member names the offending member with the message.
[[noreturn]] void throwInvalid(const QString& member, const QString& message);
// The same, worded "The <member> field <problem>."
[[noreturn]] void throwInvalidField(const QString& member, const QString& problem);

// What the thread that read a request settled of it before the routes (see
// ConnectionBudget::screenEntry).
struct EntryScreening {
    // Answered there: the routes never hear of it.
    std::optional<ApiResponse> answer;
    // Settled there (the request carries what was settled): served as its sender's own work.
    bool admitted = false;
};

// A stored text as JSON, null when there is none.
QJsonValue jsonOrNull(const std::optional<QString>& text);

} // namespace service
