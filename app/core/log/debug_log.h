#pragma once

#include <QString>

class QTime;

// Area prefixes of the debug log, so every area spells its own the same way everywhere.
namespace LogArea {
inline constexpr auto bibles = "[bibles] ";
inline constexpr auto ewb = "[ewb] ";
inline constexpr auto songs = "[songs] ";
inline constexpr auto ndi = "[ndi] ";
inline constexpr auto ndiFeeder = "[ndi-feeder] ";
inline constexpr auto renderCapture = "[render-capture] ";
inline constexpr auto prefsSync = "[PrefsSync] ";
inline constexpr auto transcriptSave = "[transcript-save] ";
inline constexpr auto detectMetrics = "[detect-metrics] ";
} // namespace LogArea

// "[hh:mm:ss.mmm] " followed by the message; a null message prints the prefix alone.
QString formatDebugLogLine(const QTime& localTime, const QString& message);

// Replaces Qt's message handler for the whole process: every qDebug/qInfo/qWarning line goes
// out at once on stderr, stamped with the local time.
void installDebugLog();
