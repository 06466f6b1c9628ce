/*
 * Formats the exception texts at construction and keeps them as UTF-8 bytes, so what() returns a
 * pointer without allocating, valid while the exception object lives.
 */
#include "channel_errors.h"

// The parameters are already moved from when m_what is built, hence this->; m_what must stay
// declared after code and message.
PlatformException::PlatformException(QString code, QString message, QVariant details)
    : code(std::move(code))
    , message(std::move(message))
    , details(std::move(details))
    , m_what(QStringLiteral("PlatformException(%1, %2)").arg(this->code, this->message).toUtf8())
{ }

const char* PlatformException::what() const noexcept
{
    return m_what.constData();
}

MissingPluginException::MissingPluginException(const QString& channel, const QString& method)
    : channel(channel)
    , method(method)
    , message(QStringLiteral("No implementation found for method %1 on channel %2")
                  .arg(method, channel))
    , m_what(message.toUtf8())
{ }

const char* MissingPluginException::what() const noexcept
{
    return m_what.constData();
}

const char* MethodNotImplemented::what() const noexcept
{
    return "method not implemented";
}
