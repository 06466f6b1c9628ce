#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <exception>

// A reply from the service that is not a success, or whose body is not the JSON we expect.
class ApiException : public std::exception {
public:
    ApiException(int statusCode, QString message, QJsonValue body);

    int statusCode;
    QString message;
    // The decoded JSON reply, or the raw reply text (as a JSON string) where it did not decode.
    QJsonValue body;

    // "ApiException(<status>): <message>"
    QString toString() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// No reply at all: the request ran out of time or the transport failed (refused, reset, DNS,
// TLS, aborted).
class TransportException : public std::exception {
public:
    enum class Kind { timeout, network };
    TransportException(Kind kind, QString message);

    Kind kind;
    QString message;
    bool isTimeout() const { return kind == Kind::timeout; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// A successful reply whose body is not JSON where a list was expected.
class JsonFormatException : public std::exception {
public:
    explicit JsonFormatException(QString message);

    QString message;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};
