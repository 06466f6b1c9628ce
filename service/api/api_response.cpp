/*
 * Builds the replies that handlers return or throw. The JSON builders fill an ApiResponse with
 * compact text, and ApiError carries a status, message and extra members until toResponse turns
 * them into the common error shape through ApiResponse::message.
 */
#include "service/api/api_response.h"

#include <QJsonDocument>

namespace service {

ApiResponse ApiResponse::json(const QJsonObject& object, HttpStatus status)
{
    ApiResponse response;
    response.status = status;
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

ApiResponse ApiResponse::json(const QJsonArray& array, HttpStatus status)
{
    ApiResponse response;
    response.status = status;
    response.body = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return response;
}

ApiResponse ApiResponse::message(
    HttpStatus status, const QString& message, const QJsonObject& extra)
{
    QJsonObject object = extra;
    // Inserted last, so a "message" among the extra members is replaced by this one.
    object.insert(QStringLiteral("message"), message);
    return json(object, status);
}

ApiResponse ApiResponse::noContent()
{
    ApiResponse response;
    response.status = HttpStatus::NoContent;
    response.contentType.clear();
    return response;
}

// m_what is made from m_message, not from the parameter, which has been moved from by then; this
// relies on m_message being declared before m_what.
ApiError::ApiError(HttpStatus status, QString message, QJsonObject extra)
    : m_status(status)
    , m_message(std::move(message))
    , m_extra(std::move(extra))
    , m_what(m_message.toUtf8())
{ }

ApiResponse ApiError::toResponse() const
{
    return ApiResponse::message(m_status, m_message, m_extra);
}

void throwInvalid(const QString& member, const QString& message)
{
    // For the member "range" the body is {"errors": {"range": [message]}, "message": message}.
    throw ApiError(HttpStatus::UnprocessableEntity, message,
        {{QStringLiteral("errors"), QJsonObject {{member, QJsonArray {message}}}}});
}

void throwInvalidField(const QString& member, const QString& problem)
{
    throwInvalid(member, QStringLiteral("The %1 field %2.").arg(member, problem));
}

QJsonValue jsonOrNull(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue();
}

} // namespace service
