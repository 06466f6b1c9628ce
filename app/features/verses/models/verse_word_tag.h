#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

// One word of a verse as the Strong's overlay shows it. A word without a number (or with an
// empty one) is shown but cannot be tapped.
struct VerseWordTag {
    QString englishWord;
    std::optional<QString> strongsId;

    // Also checks the kinds of "position" (a number) and "original_word" (text), which are not
    // kept. Throws JsonFormatException on a member of the wrong kind.
    static VerseWordTag fromJson(const QJsonObject& object);

    bool isTappable() const { return strongsId && !strongsId->isEmpty(); }

    bool operator==(const VerseWordTag&) const = default;
};

// A chapter's tags by verse number, each verse's words in reply order. Untagged verses have no
// entry.
using ChapterTags = QMap<int, QList<VerseWordTag>>;

// Reads the "tags" member of a chapter reply: members keyed by a verse number whose value is a
// list; anything else is skipped, and a missing or malformed "tags" gives an empty map.
ChapterTags chapterTagsFromReply(const QJsonObject& reply);
