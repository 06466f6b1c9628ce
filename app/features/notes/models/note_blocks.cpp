/*
 * Splits plain text into blocks in one pass: a run of two or more line breaks closes the segment
 * before it, and the text after the last run is closed at the end. The spans come out in ascending
 * order and do not overlap, so the offset lookup can return the first match.
 */
#include "features/notes/models/note_blocks.h"

#include <algorithm>

namespace {

void emitSegment(
    std::vector<NoteBlockSpan>& spans, QStringView text, int from, int to, int documentLength)
{
    const QStringView segment = text.mid(from, to - from);
    const QStringView trimmed = segment.trimmed();
    if (trimmed.isEmpty())
        return;
    // With "a\n\nb" and a document length of 4 the spans are 0 to 2 and 3 to 4, the cap holding
    // back the second.
    spans.push_back(
        {from, std::min(from + int(segment.size()) + 1, documentLength), trimmed.toString()});
}

} // namespace

std::vector<NoteBlockSpan> noteBlockSpans(QStringView plainText, int documentLength)
{
    std::vector<NoteBlockSpan> spans;
    const int size = int(plainText.size());
    int cursor = 0;
    int i = 0;
    // A linear scan for the runs "\n\n+" instead of a pattern: this runs on every keystroke.
    while (i < size) {
        if (plainText[i] != QLatin1Char('\n')) {
            ++i;
            continue;
        }
        int runEnd = i + 1;
        while (runEnd < size && plainText[runEnd] == QLatin1Char('\n'))
            ++runEnd;
        if (runEnd - i >= 2) {
            emitSegment(spans, plainText, cursor, i, documentLength);
            cursor = runEnd;
        }
        i = runEnd;
    }
    emitSegment(spans, plainText, cursor, size, documentLength);
    return spans;
}

int noteBlockIndexAt(const std::vector<NoteBlockSpan>& spans, int offset)
{
    if (spans.empty())
        return -1;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].start <= offset && offset <= spans[i].end)
            return int(i);
    }
    return int(spans.size()) - 1;
}
