#pragma once

#include "features/transcription/models/session_usage.h"

#include <QDateTime>
#include <QString>

// A session the service has just opened for this device.
struct StartedSession {
    QString id;
    QDateTime startedAt;
    SessionUsage usage;
};
