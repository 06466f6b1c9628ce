/*
 * Turns a block's delta operations into formatted text runs for drawing, resolving each run's
 * colour from its attributes or falling back to the base colour.
 */
#include "features/notes/render/note_block_runs.h"

#include <QJsonObject>

std::optional<QColor> parseNoteHexColor(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (!text.startsWith(QLatin1Char('#')))
        return std::nullopt;
    QString digits = text.mid(1);
    // Six digits carry no alpha, so an opaque one is put in front: "#102030" is read as ff102030.
    if (digits.size() == 6)
        digits.prepend(QLatin1String("ff"));
    bool ok = false;
    const qulonglong parsed = digits.toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    const quint32 argb = quint32(parsed & 0xFFFFFFFFu);
    // fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
    return QColor::fromRgba(argb);
}

std::vector<NoteBlockRun> noteBlockRuns(const QJsonArray& ops, const QColor& baseColor)
{
    std::vector<NoteBlockRun> runs;
    for (qsizetype i = 0; i < ops.size(); ++i) {
        const QJsonValue element = ops.at(i);
        if (!element.isObject())
            continue;
        const QJsonObject op = element.toObject();
        const QJsonValue insert = op.value(QLatin1String("insert"));
        if (!insert.isString())
            continue;
        QString text = insert.toString();
        // Taken off before the empty check, so a last operation of just a line break yields no
        // run. A last "a\n\n" keeps one break.
        if (i == ops.size() - 1 && text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        if (text.isEmpty())
            continue;
        const QJsonObject attributes = op.value(QLatin1String("attributes")).toObject();
        NoteBlockRun run;
        run.text = std::move(text);
        run.color = parseNoteHexColor(attributes.value(QLatin1String("color"))).value_or(baseColor);
        // Compared with a JSON true, so the string "true" or the number 1 does not switch the
        // format on.
        run.bold = attributes.value(QLatin1String("bold")) == QJsonValue(true);
        run.italic = attributes.value(QLatin1String("italic")) == QJsonValue(true);
        run.underline = attributes.value(QLatin1String("underline")) == QJsonValue(true);
        runs.push_back(std::move(run));
    }
    return runs;
}
