#pragma once

#include <QJsonArray>
#include <QTextCharFormat>

class QTextDocument;

// A note block's rich text (delta operations of inserts with attributes) as a text document,
// built with a cursor: the operations are data, never markup to interpret. Character attributes
// bold, italic, underline, strike, color, background, font and size (pixels) are kept; align on
// a line break aligns the line it ends; embeds are skipped.
namespace NoteDocument {

// Every "size" attribute holding a number (or a text of one) becomes round(value × factor),
// written as text; other sizes stay as they are. Attribute maps left empty are removed.
QJsonArray scaleSizes(const QJsonArray& delta, double factor);

// Fills an empty document: every paragraph in `blockFormat`, every run starting from `base`.
// False when the delta cannot be read as operations (the caller shows the plain text instead).
bool build(QTextDocument& document, const QJsonArray& delta, const QTextCharFormat& base,
    const QTextBlockFormat& blockFormat);

} // namespace NoteDocument
