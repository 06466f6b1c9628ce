#pragma once

// The rich-text document model (DeltaDocument) shown and edited in a QTextDocument. Positions
// agree: a QTextCursor position is a delta offset, because every block separator counts as the
// line break that ends its line and every embed is one object character.
//
// Known attributes become the QTextFormat properties that draw them (the one table below), and
// each run and line also carries its attributes as written in a user property, so a value comes
// back exactly as it went in ("20" stays a text, "#FF00aa33" keeps its digits and case) and
// attributes and embeds that the editor does not know ride along untouched. When the editor
// itself changes a known property (a pasted run, a line taken out of a list), the property wins
// over the stored value.

#include "platform/richtext/delta_document.h"

#include <QJsonObject>
#include <QStringList>
#include <QTextCharFormat>
#include <functional>

class QTextBlock;
class QTextCursor;
class QTextDocument;

namespace richtext {

// What the editor needs of the program to show an attribute.
struct FormatOptions {
    // The font families of a "font" key; empty leaves the family to the document's default.
    std::function<QStringList(const QString& key)> fontFamilies;
    // The key of a family met in foreign content (a paste); empty drops the family.
    std::function<QString(const QString& family)> fontKey;
};

// The one table of what an inline attribute looks like: "bold", "italic", "underline",
// "strike", "color" and "background" (#rgb, #rrggbb, #aarrggbb), "font" (a key, through the
// options) and "size" (pixels, as a number or a text of one, 1 … 2000). Other attributes draw
// nothing. Sets properties only; it never clears one.
void applyInlineAttributes(
    QTextCharFormat& format, const QJsonObject& attributes, const FormatOptions& options = {});
// The block alignment of a line's "align" ("center", "right", "justify"; anything else left).
Qt::Alignment alignmentOf(const QJsonObject& lineAttributes);

class TextDocumentAdapter {
public:
    explicit TextDocumentAdapter(FormatOptions options = {});

    const FormatOptions& options() const { return m_options; }

    // A run's format: the table's properties plus the attributes as written.
    QTextCharFormat charFormat(const QJsonObject& attributes) const;
    // The attributes of a run as the editor holds them now.
    QJsonObject inlineAttributes(const QTextCharFormat& format) const;
    // The attributes of the line break that ends `block`.
    QJsonObject lineAttributes(const QTextBlock& block) const;

    // Replaces the whole content, outside the undo history. A delta that does not end with a
    // line break reads as if it did.
    void setDelta(QTextDocument& document, const DeltaDocument& delta) const;
    // The document as the model writes it: equal neighbouring text runs merged, one line break
    // ending every line, the last one included.
    DeltaDocument delta(const QTextDocument& document) const;
    // Content from elsewhere (a pasted HTML fragment): only what the table knows, read from
    // the properties; embeds, pictures and every stored attribute are dropped.
    DeltaDocument foreignDelta(const QTextDocument& document) const;

    // Inserts at the cursor (its selection removed first) as one step of the undo history, the
    // way the model inserts: a line break ends the line it falls in with its own attributes and
    // the rest of that line keeps the line's old ones. Leaves the cursor after the insert and
    // returns the number of characters inserted.
    int insert(QTextCursor& cursor, const DeltaDocument& ops) const;
    // Inline attributes over the cursor's selection; a null value removes the attribute.
    void formatText(QTextCursor& cursor, const QJsonObject& changes) const;
    // Line attributes of every line the selection touches (the cursor's line when it has
    // none); a null value removes the attribute.
    void formatLines(QTextCursor& cursor, const QJsonObject& changes) const;
    // Takes the document to `target` with as small a change as it can (formats only when the
    // text is the same), as one undoable step.
    void applyDelta(QTextDocument& document, const DeltaDocument& target) const;

    // The keys of the inline attributes in the selection and the line attributes of the lines
    // it touches.
    QStringList attributeKeysIn(const QTextCursor& cursor) const;

private:
    QJsonObject readInline(const QTextCharFormat& format, bool trustStored) const;
    void setLine(QTextCursor& cursor, const QJsonObject& attributes) const;
    void appendOps(std::vector<DeltaOp>& ops, const QTextDocument& document, bool foreign) const;

    FormatOptions m_options;
};

// A format's stored embed, if its character is one.
std::optional<QJsonObject> embedOf(const QTextCharFormat& format);
// The format of an embed's object character: the embed as stored, the attributes as usual.
QTextCharFormat embedFormat(const QJsonObject& embed, QTextCharFormat format);
// Drops a stored embed from a format (typed text after an embed must not become one).
void clearEmbed(QTextCharFormat& format);

} // namespace richtext
