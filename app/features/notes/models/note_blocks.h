#pragma once

#include <QString>
#include <QStringView>
#include <vector>

// One block of a note: a paragraph group between blank lines.
struct NoteBlockSpan {
    // Offset of the first character of the block's untrimmed segment.
    int start = 0;
    // Just past the line break that ends the block's last line (capped at the document
    // length), so the block's slice carries its line attributes.
    int end = 0;
    // The segment trimmed; never empty.
    QString text;

    bool operator==(const NoteBlockSpan&) const = default;
};

// Cuts a document's plain text at every run of two or more line breaks; segments that are only
// white space give no block. Only line breaks separate: a line of blanks between two lines is
// not an empty line.
std::vector<NoteBlockSpan> noteBlockSpans(QStringView plainText, int documentLength);

// The block holding `offset` (both ends of a span inclusive), else the last block; -1 with no
// blocks. An offset in the second or a later blank line of a run belongs to no block and maps
// to the last one.
int noteBlockIndexAt(const std::vector<NoteBlockSpan>& spans, int offset);
