#pragma once

#include "features/transcription/models/session_usage_state.h"

#include <QRgb>
#include <QString>

// What the app bar's quota ring shows, as pure functions of the session usage and the time.
namespace UsageRingFigures {

// The ring takes no space under a monthly limit of 1 s.
bool isShown(const SessionUsageState& usage);
// Seconds left divided by the limit, clamped to 0..1 (0 under a limit of 1 s).
double fractionLeft(const SessionUsageState& usage, qint64 nowMs);
// Green above 0.5, amber above 0.1, red at 0.1 and below.
QRgb levelColor(double fractionLeft);
// Whole hours and minutes, seconds dropped: "0m", "59m", "2h", "1h 5m"; negative counts as 0.
QString hoursMinutes(qint64 seconds);
// "<left> left this month" over "(Used <used> of <limit>)", or the reached-limit line.
QString tooltip(const SessionUsageState& usage, qint64 nowMs);

} // namespace UsageRingFigures
