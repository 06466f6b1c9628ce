#pragma once

// The rich-text document model that the notes editor, the note blocks and the note displays
// share: a list of insert operations, each a text or a one-key embed object, with optional
// attributes. Inline attributes sit on the text runs; line attributes ("align", "list") sit on
// the line break that ends their line. Offsets count UTF-16 code units of the text, and every
// embed counts as one character (U+FFFC in the plain text), so an offset in the plain text is an
// offset in the document.

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

namespace richtext {

// A delta that the model cannot hold: not a list of insert operations.
class DeltaFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr QChar kEmbedChar {0xFFFC};

struct DeltaOp {
    // A text run, unless `embed` is set.
    QString text;
    // An embedded object of exactly one key ({"image": "…"}).
    std::optional<QJsonObject> embed;
    // Never holds null values once read; empty means no attributes.
    QJsonObject attributes;

    bool isEmbed() const { return embed.has_value(); }
    int length() const { return embed ? 1 : int(text.size()); }
    QJsonObject toJson() const;
    bool operator==(const DeltaOp&) const = default;
};

class DeltaDocument {
public:
    DeltaDocument() = default;
    explicit DeltaDocument(std::vector<DeltaOp> ops);

    // Strict reading: every element must be an object with an "insert" that is a text or an
    // object of exactly one key, and "attributes" (when present) must be an object. Any
    // "retain" or "delete" fails too: a stored document holds inserts only. Throws
    // DeltaFormatError.
    static DeltaDocument fromJson(const QJsonArray& ops);
    // fromJson without the throw.
    static std::optional<DeltaDocument> tryFromJson(const QJsonArray& ops);

    QJsonArray toJson() const;

    const std::vector<DeltaOp>& ops() const { return m_ops; }
    bool isEmpty() const { return m_ops.empty(); }

    // The text with each embed as one U+FFFC.
    QString plainText() const;
    // Every character, the final line break included.
    int length() const;

    // The operations of [start, end): each run keeps its attributes, so a range that ends just
    // past a line break carries that line's attributes.
    DeltaDocument slice(int start, int end) const;
    // The same slice straight to JSON, for callers that only pass it on.
    QJsonArray sliceJson(int start, int end) const;

    // Applies inline attributes to [start, start + length); a null value removes the attribute.
    void formatText(int start, int length, const QJsonObject& attributes);
    // Applies line attributes to every line that [start, start + length) touches (the line
    // holding `start` when the length is 0): they go on the line break that ends each line.
    void formatLine(int start, int length, const QJsonObject& attributes);

    bool operator==(const DeltaDocument&) const = default;

private:
    // Splits runs so that `offset` falls between two operations; returns the index of the
    // operation that starts there (ops().size() at the end).
    std::size_t splitAt(int offset);
    void mergeNeighbours();

    std::vector<DeltaOp> m_ops;
};

// `base` with `changes` applied to its attributes: null values remove their member.
QJsonObject mergedAttributes(QJsonObject base, const QJsonObject& changes);

// Equality of two deltas as JSON values (objects member by member, arrays element by element).
bool deltaEquals(const QJsonArray& a, const QJsonArray& b);

// The alignment that every line of the document shares ("left" when a line has none), or none
// when two lines differ. A document without a line break counts as "left".
std::optional<QString> commonAlignment(const QJsonArray& ops);

// Gives every line of the document the alignment `value`. A document that is only its final
// line break is left alone.
void alignWholeDocument(DeltaDocument& document, const QString& value);

// An editor's document and selection, as the logic that works beside the editor sees them. The
// editor keeps this in step with what the operator types; changes made here (whole-note
// alignment) reach the editor through documentChanged() like typed text.
class DocumentController : public QObject {
    Q_OBJECT
public:
    explicit DocumentController(DeltaDocument document = {}, QObject* parent = nullptr);

    const DeltaDocument& document() const { return m_document; }
    // The anchor (where the selection started) and the moving end.
    int selectionBase() const { return m_base; }
    int selectionExtent() const { return m_extent; }

    void setDocument(DeltaDocument document);
    // Offsets are clamped to the document.
    void setSelection(int base, int extent);
    void setCursor(int offset) { setSelection(offset, offset); }

    void formatText(int start, int length, const QJsonObject& attributes);
    void formatLine(int start, int length, const QJsonObject& attributes);

signals:
    void documentChanged();
    void selectionChanged();
    // Either of the two: what a listener hears on every notification.
    void changed();

private:
    void clampSelection();

    DeltaDocument m_document;
    int m_base = 0;
    int m_extent = 0;
};

} // namespace richtext
