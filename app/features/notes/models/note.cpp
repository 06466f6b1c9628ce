#include "features/notes/models/note.h"

#include <QRegularExpression>

namespace note_json {

namespace {

[[noreturn]] void fail(const char* member, const char* problem)
{
    throw NoteReadError(std::string("note member \"") + member + "\" " + problem);
}

QString requiredId(const QJsonObject& json)
{
    const QJsonValue value = json.value(QLatin1String("id"));
    if (!value.isString())
        fail("id", "must be a text");
    return value.toString();
}

std::optional<QString> optionalText(const QJsonObject& json, const char* member)
{
    const QJsonValue value = json.value(QLatin1String(member));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        fail(member, "must be a text or null");
    return value.toString();
}

QDateTime requiredDate(const QJsonObject& json, const char* member)
{
    const QJsonValue value = json.value(QLatin1String(member));
    if (!value.isString())
        fail(member, "must be an ISO 8601 text");
    return parseDate(value.toString(), member);
}

} // namespace

QDateTime parseDate(const QString& text, const char* member)
{
    // Qt's reader also takes a few shapes ISO does not know; the pattern keeps to ISO 8601's
    // calendar date with an optional time, fraction and zone.
    static const QRegularExpression iso(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    const QRegularExpressionMatch match = iso.match(text);
    if (!match.hasMatch())
        fail(member, "is not an ISO 8601 date");
    // Qt reads at most milliseconds; longer fractions (microseconds) are cut to them.
    QString normalised = text;
    static const QRegularExpression longFraction(QStringLiteral(R"(([.,]\d{3})\d+)"));
    normalised.replace(longFraction, QStringLiteral("\\1"));
    normalised.replace(QLatin1Char(','), QLatin1Char('.'));
    QDateTime parsed = QDateTime::fromString(normalised, Qt::ISODateWithMs);
    if (!parsed.isValid())
        fail(member, "is not an ISO 8601 date");
    if (!match.captured(1).isEmpty())
        parsed = parsed.toUTC();
    return parsed;
}

} // namespace note_json

using namespace note_json;

Note Note::fromJson(const QJsonObject& json)
{
    Note note;
    note.id = requiredId(json);
    note.title = optionalText(json, "title");
    const QJsonValue content = json.value(QLatin1String("content"));
    if (content.isArray())
        note.content = content.toArray();
    else if (!content.isUndefined() && !content.isNull())
        throw NoteReadError("note member \"content\" must be a list or null");
    note.createdAt = requiredDate(json, "created_at");
    note.updatedAt = requiredDate(json, "updated_at");
    return note;
}

NoteListItem NoteListItem::fromJson(const QJsonObject& json)
{
    NoteListItem item;
    item.id = requiredId(json);
    item.title = optionalText(json, "title");
    item.preview = optionalText(json, "preview");
    item.createdAt = requiredDate(json, "created_at");
    item.updatedAt = requiredDate(json, "updated_at");
    return item;
}

NoteListItem NoteListItem::fromNote(const Note& note)
{
    return {note.id, note.title, previewFromDelta(note.content), note.createdAt, note.updatedAt};
}

NoteListItem NoteListItem::copyWith(const std::optional<QString>& title, bool clearTitle) const
{
    NoteListItem copy = *this;
    if (clearTitle)
        copy.title.reset();
    else if (title)
        copy.title = title;
    return copy;
}

QString NoteListItem::displayTitle() const
{
    if (title) {
        const QString trimmed = title->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    const QString shown = preview ? preview->trimmed() : QString();
    if (shown.isEmpty())
        return QStringLiteral("Untitled");
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = shown.split(blanks, Qt::SkipEmptyParts);
    const QString joined = words.mid(0, kTitleWords).join(QLatin1Char(' '));
    if (joined.size() < shown.size())
        return joined + QChar(0x2026);
    return joined;
}

std::optional<QString> NoteListItem::previewFromDelta(const std::optional<QJsonArray>& ops)
{
    if (!ops)
        return std::nullopt;
    QString text;
    for (const QJsonValue& element : *ops) {
        const QJsonValue insert = element.toObject().value(QLatin1String("insert"));
        if (insert.isString())
            text += insert.toString();
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    text.replace(blanks, QStringLiteral(" "));
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (text.size() > kPreviewLength)
        text.truncate(kPreviewLength);
    return text;
}
