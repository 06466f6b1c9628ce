#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the debug log lines written while it lives, from any thread (the database worker
// logs too).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Lines starting with `prefix`, in order.
    QStringList linesStartingWith(const QString& prefix) const;
    // Only the lines written as warnings, in order.
    QStringList warnings() const;

private:
    QtMessageHandler m_previous = nullptr;
};
