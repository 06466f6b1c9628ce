#include "features/songs/services/chunk_lyric_lines.h"

QStringList chunkLyricLines(const QString& text, int linesPerChunk)
{
    if (linesPerChunk < 1)
        return {text.trimmed()};
    // Split by hand at CR LF, CR or LF: every output re-cuts the live song on each change, and
    // a regular expression split costs several times this.
    QStringList lines;
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype at = 0; at <= size; ++at) {
        const bool end = at == size;
        const QChar c = end ? QChar() : text.at(at);
        if (!end && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        const QString line = QStringView(text).mid(start, at - start).trimmed().toString();
        if (!line.isEmpty())
            lines.append(line);
        if (!end && c == QLatin1Char('\r') && at + 1 < size && text.at(at + 1) == QLatin1Char('\n'))
            ++at;
        start = at + 1;
    }
    QStringList chunks;
    chunks.reserve((lines.size() + linesPerChunk - 1) / linesPerChunk);
    for (qsizetype at = 0; at < lines.size(); at += linesPerChunk)
        chunks.append(lines.mid(at, linesPerChunk).join(QLatin1Char('\n')));
    return chunks;
}
