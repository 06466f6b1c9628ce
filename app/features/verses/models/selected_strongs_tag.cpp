/*
 * Converts a selected tag to JSON and back, leaving unset optional fields out.
 */
#include "selected_strongs_tag.h"

#include "features/verses/models/json_fields.h"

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
    using namespace json_fields;
    // Throws when strongsId is missing, null or not text; the other two may be absent but must be
    // text if present.
    return SelectedStrongsTag {requiredText(object, u"strongsId"),
        optionalText(object, u"verseRef"), optionalText(object, u"englishWord")};
}
