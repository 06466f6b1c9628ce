/*
 * Reads a chapter's word tags from a reply, skipping entries of the wrong shape but throwing when
 * a word object has a member of the wrong kind.
 */
#include "verse_word_tag.h"

#include "core/json/json_strict.h"

#include <QJsonArray>

VerseWordTag VerseWordTag::fromJson(const QJsonObject& object)
{
    using namespace json::strict;
    VerseWordTag tag;
    tag.englishWord = optionalText(object, u"english_word").value_or(QString());
    tag.strongsId = optionalText(object, u"strongs_id");
    expectKindOrMissing(object, u"position", Kind::number);
    expectKindOrMissing(object, u"original_word", Kind::text);
    return tag;
}

ChapterTags chapterTagsFromReply(const QJsonObject& reply)
{
    ChapterTags tags;
    const QJsonValue member = reply.value(QStringLiteral("tags"));
    if (!member.isObject())
        return tags;
    const QJsonObject byVerse = member.toObject();
    for (auto it = byVerse.constBegin(); it != byVerse.constEnd(); ++it) {
        bool ok = false;
        const int verse = it.key().toInt(&ok);
        // A key such as "16" gives verse 16, while "intro" fails the conversion and is skipped.
        if (!ok || !it.value().isArray())
            continue;
        QList<VerseWordTag> words;
        for (const QJsonValue& element : it.value().toArray()) {
            if (element.isObject())
                words.append(VerseWordTag::fromJson(element.toObject()));
        }
        // A verse with an empty list still gets an entry. Keys that convert to the same number
        // replace one another.
        tags.insert(verse, words);
    }
    return tags;
}
