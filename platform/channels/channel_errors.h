#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <exception>

// An error answered by the other side of a channel.
class PlatformException : public std::exception {
public:
    PlatformException(QString code, QString message = {}, QVariant details = {});
    const char* what() const noexcept override;

    QString code;
    QString message;
    QVariant details;

private:
    QByteArray m_what;
};

// The other side has no handler for the channel, or its handler does not know the method.
class MissingPluginException : public std::exception {
public:
    MissingPluginException(const QString& channel, const QString& method);
    const char* what() const noexcept override;

    QString channel;
    QString method;
    QString message;

private:
    QByteArray m_what;
};

// Thrown by a handler to answer "not implemented"; the caller receives MissingPluginException.
class MethodNotImplemented : public std::exception {
public:
    const char* what() const noexcept override;
};
