#pragma once

#include <QString>
#include <stdexcept>

// A call made in a state that does not allow it (the runtime missing or refusing). Its text
// form, what(), is "Bad state: " followed by the message; that is what the console shows.
class NdiStateError : public std::runtime_error {
public:
    explicit NdiStateError(const QString& message);
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// An argument the call cannot take (a frame whose length does not match its size). Its text
// form, what(), is "Invalid argument(s): " followed by the message.
class NdiArgumentError : public std::invalid_argument {
public:
    explicit NdiArgumentError(const QString& message);
    const QString& message() const { return m_message; }

private:
    QString m_message;
};
