#include "features/songs/services/chunk_lyric_lines.h"

#include <QRegularExpression>

QStringList chunkLyricLines(const QString& text, int linesPerChunk)
{
    if (linesPerChunk < 1)
        return {text.trimmed()};
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines;
    for (const QString& line : text.split(breaks)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    QStringList chunks;
    for (qsizetype at = 0; at < lines.size(); at += linesPerChunk)
        chunks.append(lines.mid(at, linesPerChunk).join(QLatin1Char('\n')));
    return chunks;
}
