#pragma once

#include "features/casting/models/display_info.h"
#include "features/casting/services/casting_error_reporter.h"
#include "platform/channels/method_channel.h"

#include <QList>

// The list of extended displays, from the executable's "getDisplays".
class CastingService {
public:
    explicit CastingService(
        MethodChannel channel, CastingErrorReporter report = &reportCastingError);
    CastingService(const CastingService&) = delete;
    CastingService& operator=(const CastingService&) = delete;

    // Every display but the primary, in the executable's order. A failed call or a record with
    // a missing or mistyped field gives an empty list and the report "presenter-008".
    QCoro::Task<QList<DisplayInfo>> enumerateExtendedDisplays();

private:
    MethodChannel m_channel;
    CastingErrorReporter m_report;
};
