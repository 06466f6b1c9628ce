/*
 * Turns a copied verse into delta insert operations for a note. Text runs carry the inline
 * attributes, and a separate line-break operation closes each of the two lines and carries its
 * alignment, since a delta keeps line formatting on the line break.
 */
#include "features/notes/models/note_verse_ops.h"

#include "features/stage/render/kjv_formatted_text.h"

#include <QJsonObject>

namespace {

QJsonObject op(const QString& text, const QJsonObject& attributes)
{
    QJsonObject json {{"insert", text}};
    if (!attributes.isEmpty())
        json.insert("attributes", attributes);
    return json;
}

QJsonObject lineBreak(TextAlign align)
{
    switch (align) {
    case TextAlign::center:
        return op("\n", {{"align", "center"}});
    case TextAlign::right:
        return op("\n", {{"align", "right"}});
    case TextAlign::justify:
        return op("\n", {{"align", "justify"}});
    case TextAlign::left:
        break;
    }
    // Left is written as no attribute at all, leaving a bare line break.
    return op("\n", {});
}

// Six lower-case digits, alpha dropped.
QString hex(quint32 argb)
{
    // 0xFF00AB0C gives "#00ab0c": the mask drops the FF and the padding keeps the leading zeros.
    return QStringLiteral("#%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

QJsonObject inlineAttrs(const TextStyleSettings& style)
{
    QJsonObject attributes {{"color", hex(style.color)}};
    if (style.fontWeightValue() >= 600)
        attributes.insert("bold", true);
    if (style.italic)
        attributes.insert("italic", true);
    if (style.underline)
        attributes.insert("underline", true);
    return attributes;
}

} // namespace

QJsonArray buildNoteVerseOps(const CopiedVerse& verse, const DisplaySettings& settings)
{
    QJsonArray ops;
    if (!verse.reference.isEmpty())
        ops.append(op(verse.reference, inlineAttrs(settings.reference)));
    ops.append(lineBreak(settings.reference.textAlign));
    for (const QVariantMap& run : kjvVerseToOps(verse.text, settings.showKjvItalics)) {
        QJsonObject attributes = inlineAttrs(settings.verse);
        // A run can only add italics; one without them keeps those of the verse style.
        if (run.value("attributes").toMap().value("italic").toBool())
            attributes.insert("italic", true);
        ops.append(op(run.value("insert").toString(), attributes));
    }
    ops.append(lineBreak(settings.verse.textAlign));
    return ops;
}
