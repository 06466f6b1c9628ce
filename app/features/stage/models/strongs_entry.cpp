/*
 * Reads lexicon entries from JSON and writes them back with a fixed set of keys. An entry reads
 * its own members first and then hands each object in its breakdown to UsagePhrase, and writing
 * follows the same nesting. Members are read strictly, so one of the wrong kind stops the whole
 * read with an exception, while unsuitable list elements are dropped.
 */
#include "strongs_entry.h"

#include "core/json/json_strict.h"

#include <QJsonArray>

namespace {

// Keeps the key in the output with null, so an absent value differs from an empty text.
OrderedJson optionalJson(const std::optional<QString>& value)
{
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

} // namespace

UsagePhrase UsagePhrase::fromJson(const QJsonObject& object)
{
    using namespace json::strict;
    UsagePhrase usage;
    usage.phrase = optionalText(object, u"phrase").value_or(QString());
    usage.count = optionalInt(object, u"count").value_or(0);
    // The kind is checked before the loop because toArray turns any other kind into an empty list,
    // which would hide the error.
    expectKindOrMissing(object, u"refs", Kind::list);
    for (const QJsonValue& ref : object.value(QStringLiteral("refs")).toArray()) {
        // Dropping an element does not change the count, which is read on its own: a count of 5
        // may stand beside 3 refs.
        if (ref.isString())
            usage.refs.append(ref.toString());
    }
    return usage;
}

OrderedJson UsagePhrase::toJson() const
{
    OrderedJson::Array refList;
    for (const QString& ref : refs)
        refList.emplace_back(ref);
    return OrderedJson::object({
        {QStringLiteral("phrase"), phrase},
        {QStringLiteral("count"), count},
        {QStringLiteral("refs"), OrderedJson::array(std::move(refList))},
    });
}

StrongsEntry StrongsEntry::fromJson(const QJsonObject& object)
{
    using namespace json::strict;
    StrongsEntry entry;
    // The only member an entry cannot do without; isGreek also reads its first letter.
    entry.id = requiredText(object, u"id");
    // A null lemma becomes an empty text and is written back as "", unlike the optional members
    // below, which return to null. The definition behaves the same way.
    entry.lemma = optionalText(object, u"lemma").value_or(QString());
    entry.transliteration = optionalText(object, u"transliteration");
    entry.pronunciation = optionalText(object, u"pronunciation");
    entry.partsOfSpeech = optionalText(object, u"parts_of_speech");
    entry.definition = optionalText(object, u"definition").value_or(QString());
    entry.extendedDefinition = optionalText(object, u"extended_definition");
    entry.extendedDefinitionHtml = optionalText(object, u"extended_definition_html");
    entry.strongsDefinitionHtml = optionalText(object, u"strongs_definition_html");
    entry.kjvUsage = optionalText(object, u"kjv_usage");
    entry.derivation = optionalText(object, u"derivation");
    entry.crossRef = optionalText(object, u"cross_ref");
    entry.usageTotalCount = optionalInt(object, u"usage_total_count");
    // Looser than the refs of a phrase: a breakdown of another kind is ignored. An element that is
    // an object must still be well formed, since an exception from UsagePhrase::fromJson is not
    // caught here and ends the read of the entry.
    const QJsonValue breakdown = object.value(QStringLiteral("usage_breakdown"));
    if (breakdown.isArray()) {
        for (const QJsonValue& element : breakdown.toArray()) {
            if (element.isObject())
                entry.usageBreakdown.append(UsagePhrase::fromJson(element.toObject()));
        }
    }
    return entry;
}

OrderedJson StrongsEntry::toJson() const
{
    OrderedJson::Array breakdown;
    for (const UsagePhrase& usage : usageBreakdown)
        breakdown.push_back(usage.toJson());
    // The keys must match those in fromJson letter for letter, underscores included, or a written
    // entry would lose members when read.
    return OrderedJson::object({
        {QStringLiteral("id"), id},
        {QStringLiteral("lemma"), lemma},
        {QStringLiteral("transliteration"), optionalJson(transliteration)},
        {QStringLiteral("pronunciation"), optionalJson(pronunciation)},
        {QStringLiteral("parts_of_speech"), optionalJson(partsOfSpeech)},
        {QStringLiteral("definition"), definition},
        {QStringLiteral("extended_definition"), optionalJson(extendedDefinition)},
        {QStringLiteral("extended_definition_html"), optionalJson(extendedDefinitionHtml)},
        {QStringLiteral("strongs_definition_html"), optionalJson(strongsDefinitionHtml)},
        {QStringLiteral("kjv_usage"), optionalJson(kjvUsage)},
        {QStringLiteral("derivation"), optionalJson(derivation)},
        {QStringLiteral("cross_ref"), optionalJson(crossRef)},
        {QStringLiteral("usage_total_count"),
            usageTotalCount ? OrderedJson(*usageTotalCount) : OrderedJson(nullptr)},
        {QStringLiteral("usage_breakdown"), OrderedJson::array(std::move(breakdown))},
    });
}
