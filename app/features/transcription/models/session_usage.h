#pragma once

#include <QJsonObject>

// The quota figures the service sends with a session's start and end.
struct SessionUsage {
    qint64 monthlySecondsUsed = 0;
    qint64 monthlySecondsLimit = 0;

    // Either member may be an integer or a real (truncated); missing, null, not a number or out
    // of range gives 0. Other members are ignored.
    static SessionUsage fromJson(const QJsonObject& json);

    bool operator==(const SessionUsage&) const = default;
};
