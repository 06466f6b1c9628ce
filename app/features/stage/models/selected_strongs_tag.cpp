/*
 * Writes the tapped word's tag as JSON and reads it back; the two optional texts are left out when
 * absent instead of being written as null.
 */
#include "selected_strongs_tag.h"

#include "core/json/json_strict.h"

QJsonObject SelectedStrongsTag::toJson() const
{
    QJsonObject object {{QStringLiteral("strongsId"), strongsId}};
    if (verseRef)
        object.insert(QStringLiteral("verseRef"), *verseRef);
    if (englishWord)
        object.insert(QStringLiteral("englishWord"), *englishWord);
    return object;
}

SelectedStrongsTag SelectedStrongsTag::fromJson(const QJsonObject& object)
{
    using namespace json::strict;
    // The values fill the struct by position, so their order must follow the order in which the
    // fields are declared.
    return SelectedStrongsTag {requiredText(object, u"strongsId"),
        optionalText(object, u"verseRef"), optionalText(object, u"englishWord")};
}
