#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// Collects the debug log lines written while it lives (from any thread).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Lines that start with the prefix.
    QStringList linesStartingWith(const QString& prefix) const;
};
