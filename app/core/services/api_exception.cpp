/*
 * Stores each error's text also as UTF-8 bytes, which what() hands out without converting.
 */
#include "api_exception.h"

// m_what is declared last, so toString() reads members already set.
ApiException::ApiException(int statusCode, QString message, QJsonValue body)
    : statusCode(statusCode)
    , message(std::move(message))
    , body(std::move(body))
    , m_what(toString().toUtf8())
{ }

QString ApiException::toString() const
{
    return QStringLiteral("ApiException(%1): %2").arg(statusCode).arg(message);
}

// Plain message would name the moved-from parameter.
TransportException::TransportException(Kind kind, QString message)
    : kind(kind)
    , message(std::move(message))
    , m_what(this->message.toUtf8())
{ }

JsonFormatException::JsonFormatException(QString message)
    : message(std::move(message))
    , m_what(this->message.toUtf8())
{ }
