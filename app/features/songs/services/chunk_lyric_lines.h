#pragma once

#include <QString>
#include <QStringList>

// Cuts lyrics into chunks of `linesPerChunk` lines: the lines (split at CR LF, CR or LF, each
// trimmed, empty ones dropped) in consecutive groups joined with "\n", the last one possibly
// shorter. Below 1 line per chunk the trimmed text is one chunk; no lines give no chunks.
QStringList chunkLyricLines(const QString& text, int linesPerChunk);
