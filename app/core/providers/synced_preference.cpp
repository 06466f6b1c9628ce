/*
 * Follows a dotted member path down through the preferences document, one object level for each
 * step.
 */
#include "synced_preference.h"

namespace synced_preference_detail {

QJsonValue memberAt(const std::optional<QJsonObject>& document, const char* path)
{
    if (!document)
        return QJsonValue(QJsonValue::Undefined);
    QJsonValue value(*document);
    for (const QString& step : QString::fromLatin1(path).split(QLatin1Char('.'))) {
        // For "verseContext.searchWidth", a verseContext holding a number stops here at the second
        // step.
        if (!value.isObject())
            return QJsonValue(QJsonValue::Undefined);
        value = value.toObject().value(step);
    }
    return value;
}

} // namespace synced_preference_detail
