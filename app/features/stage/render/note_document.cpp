/*
 * Turns delta operations into a formatted QTextDocument, and rescales their font sizes beforehand
 * when wanted. The two entry points share no state: one returns a new delta with adjusted sizes,
 * the other walks a delta once with a cursor. Inline attributes go to the richtext adapter, while
 * paragraph breaks are handled here, because a delta puts a line's alignment on the newline that
 * ends it.
 */
#include "features/stage/render/note_document.h"

#include "platform/richtext/text_document_adapter.h"

#include <QColor>
#include <QJsonObject>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

namespace NoteDocument {

namespace {

std::optional<double> numberOf(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        // The complete trimmed text must parse, so " 24 " gives 24 while "24px" gives nothing and
        // its size stays as it was.
        const double number = value.toString().trimmed().toDouble(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

void applyCharAttributes(QTextCharFormat& format, const QJsonObject& attributes)
{
    richtext::applyInlineAttributes(format, attributes);
}

Qt::Alignment alignmentOf(const QJsonObject& attributes, Qt::Alignment fallback)
{
    static const QStringList known {"left", "center", "right", "justify"};
    if (!known.contains(attributes.value(QLatin1String("align")).toString()))
        return fallback;
    return richtext::alignmentOf(attributes);
}

} // namespace

QJsonArray scaleSizes(const QJsonArray& delta, double factor)
{
    QJsonArray out;
    for (const QJsonValue& value : delta) {
        if (!value.isObject()) {
            out.append(value);
            continue;
        }
        QJsonObject op = value.toObject();
        if (op.contains(QLatin1String("attributes"))
            && op.value(QLatin1String("attributes")).isObject()) {
            QJsonObject attributes = op.value(QLatin1String("attributes")).toObject();
            if (attributes.contains(QLatin1String("size"))) {
                const auto size = numberOf(attributes.value(QLatin1String("size")));
                // Text such as "inf" also parses as a number, so the product is checked before
                // llround, whose result is unspecified for non-finite or out-of-range values. With
                // factor 1.5, size "15" makes 22.5 and is stored as "23".
                if (size && std::isfinite(*size * factor) && std::abs(*size * factor) < 1e9)
                    attributes.insert(
                        QLatin1String("size"), QString::number(std::llround(*size * factor)));
            }
            if (attributes.isEmpty())
                op.remove(QLatin1String("attributes"));
            else
                op.insert(QLatin1String("attributes"), attributes);
        }
        out.append(op);
    }
    return out;
}

// `lineEnded` marks a finished line whose successor has no block yet. For "a\n\nb" the first break
// only sets it, the second inserts the empty block, and "b" inserts the third; "a\n" alone stays
// one block. A delta with only embeds or empty inserts also returns false, and a non-object
// element returns false with earlier text already in the document.
bool build(QTextDocument& document, const QJsonArray& delta, const QTextCharFormat& base,
    const QTextBlockFormat& blockFormat)
{
    QTextCursor cursor(&document);
    cursor.setBlockFormat(blockFormat);
    cursor.setBlockCharFormat(base);
    bool lineEnded = false;
    bool any = false;
    for (const QJsonValue& value : delta) {
        if (!value.isObject())
            return false;
        const QJsonObject op = value.toObject();
        const QJsonValue insert = op.value(QLatin1String("insert"));
        if (!insert.isString())
            continue; // an embed (picture, rule): nothing to show in an output text
        const QJsonObject attributes = op.value(QLatin1String("attributes")).toObject();
        QTextCharFormat format = base;
        applyCharAttributes(format, attributes);
        const QStringList pieces = insert.toString().split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (!pieces[i].isEmpty()) {
                if (lineEnded) {
                    cursor.insertBlock(blockFormat, base);
                    lineEnded = false;
                }
                cursor.insertText(pieces[i], format);
                any = true;
            }
            if (i + 1 < pieces.size()) {
                // A line break: its attributes shape the line it ends. The block for the next
                // line is made only when text follows, so the closing break adds no empty line.
                if (lineEnded)
                    cursor.insertBlock(blockFormat, base);
                QTextBlockFormat ended = cursor.blockFormat();
                // Without a known align value the line falls back to the caller's alignment.
                ended.setAlignment(alignmentOf(attributes, blockFormat.alignment()));
                cursor.setBlockFormat(ended);
                lineEnded = true;
                any = true;
            }
        }
    }
    return any;
}

} // namespace NoteDocument
