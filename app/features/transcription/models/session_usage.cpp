/*
 * Reads both quota figures from the service's JSON, each falling back to 0 independently of the
 * other.
 */
#include "features/transcription/models/session_usage.h"

#include "core/json/json_read.h"

SessionUsage SessionUsage::fromJson(const QJsonObject& json)
{
    return SessionUsage {
        .monthlySecondsUsed = json::readInt64(json, u"monthly_seconds_used", 0),
        .monthlySecondsLimit = json::readInt64(json, u"monthly_seconds_limit", 0),
    };
}
