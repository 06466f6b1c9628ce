/*
 * Converts the last opened passage to JSON and back, refusing on the way in whatever could not be
 * opened as a chapter.
 */
#include "last_passage.h"

#include "core/json/json_read.h"

// Writes the fields unchecked: a default LastPassage gives an empty book and chapter 0, which
// fromJson() turns down.
QJsonObject LastPassage::toJson() const
{
    QJsonObject object {{QStringLiteral("book"), book}, {QStringLiteral("chapter"), chapter}};
    if (verse)
        object.insert(QStringLiteral("verse"), *verse);
    return object;
}

std::optional<LastPassage> LastPassage::fromJson(const QJsonObject& object)
{
    const QJsonValue book = object.value(QLatin1String("book"));
    const QJsonValue chapter = object.value(QLatin1String("chapter"));
    const QJsonValue verse = object.value(QLatin1String("verse"));
    if (!book.isString() || book.toString().isEmpty())
        return std::nullopt;
    const std::optional<int> chapterNumber = json::toInt(chapter);
    if (!chapterNumber || *chapterNumber < 1)
        return std::nullopt;

    LastPassage passage {book.toString(), *chapterNumber, std::nullopt};
    // A null verse counts as absent, so the entry still loads as a chapter without a verse.
    if (!verse.isUndefined() && !verse.isNull()) {
        // A verse of the wrong kind (or beyond any verse number) spoils the whole entry.
        passage.verse = json::toInt(verse);
        if (!passage.verse)
            return std::nullopt;
    }
    return passage;
}
