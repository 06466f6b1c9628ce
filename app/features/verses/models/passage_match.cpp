/*
 * Turns look-up replies into passage records and formats their references.
 * passageMatchesFromReply() is lenient about the list itself but hands each object to fromJson(),
 * whose strict readers throw, so one bad member fails the whole reply rather than dropping a
 * single match.
 */
#include "passage_match.h"

#include "core/json/json_strict.h"

#include <QJsonArray>

PassageMatch PassageMatch::fromJson(const QJsonObject& object)
{
    using namespace json::strict;
    PassageMatch match;
    match.book = optionalText(object, u"book").value_or(QString());
    // The fallbacks equal the struct's own defaults, so an empty object reads as a default
    // PassageMatch.
    match.chapter = optionalInt(object, u"chapter").value_or(1);
    match.verseStart = optionalInt(object, u"verse_start").value_or(1);
    match.verseEnd = optionalInt(object, u"verse_end").value_or(1);
    match.text = optionalText(object, u"text").value_or(QString());
    match.score = optionalInt(object, u"score").value_or(0);
    // Read to validate the reply; the list only needs the passage itself.
    expectKindOrMissing(object, u"version", Kind::text);
    expectKindOrMissing(object, u"verses", Kind::list);
    return match;
}

QJsonObject PassageMatch::toJson() const
{
    return QJsonObject {
        {QStringLiteral("book"), book},
        {QStringLiteral("chapter"), chapter},
        {QStringLiteral("verse_start"), verseStart},
        {QStringLiteral("verse_end"), verseEnd},
        {QStringLiteral("text"), text},
        {QStringLiteral("score"), score},
    };
}

QString PassageMatch::displayRef() const
{
    // The three-argument arg() substitutes in one pass, so a percent sequence inside the book name
    // is not replaced again.
    QString ref = QStringLiteral("%1 %2:%3")
                      .arg(book, QString::number(chapter), QString::number(verseStart));
    // A reply with verse_start 16 and no verse_end has an end of 1, and so prints as the single
    // verse 16.
    if (verseEnd > verseStart)
        ref += QLatin1Char('-') + QString::number(verseEnd);
    return ref;
}

QList<PassageMatch> passageMatchesFromReply(const QJsonObject& reply)
{
    QList<PassageMatch> matches;
    const QJsonValue list = reply.value(QStringLiteral("matches"));
    if (!list.isArray())
        return matches;
    for (const QJsonValue& element : list.toArray()) {
        if (element.isObject())
            matches.append(PassageMatch::fromJson(element.toObject()));
    }
    return matches;
}
