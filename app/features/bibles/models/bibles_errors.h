#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// An operation that cannot run in the state things are in (a local version without its row
// id, for one). Its message is written for the user and shown as it is.
class StateException : public std::exception {
public:
    explicit StateException(QString message)
        : message(std::move(message))
        , m_what(this->message.toUtf8())
    { }

    QString message;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};
