/*
 * Turns the live records into ordered JSON and converts words and Strong's entries to and from the
 * stage feature's own types. Nested records are written from the inside out: a word asks its
 * meanings for their JSON, and each meaning asks its definitions. The converters copy field by
 * field into fresh values and share no state, so they can be called in any order. An absent
 * optional is null in a verse or word but left out of a Strong's entry.
 */
#include "features/follow/models/live_broadcast_payload.h"

#include "features/stage/models/staged_strongs.h"
#include "features/stage/models/word_entry.h"

namespace {

// An empty list still gives an array, so the member is present for the reader either way. Blank
// and repeated texts are kept in their place.
OrderedJson textArray(const QStringList& items)
{
    OrderedJson::Array array;
    for (const QString& item : items)
        array.push_back(item);
    return OrderedJson::array(std::move(array));
}

// Works for a record type whose toJson can be called on a const object. LiveWord uses it for its
// meanings and LiveWordMeaning for its definitions, which is how the nesting comes about.
template<class T> OrderedJson recordArray(const QList<T>& items)
{
    OrderedJson::Array array;
    for (const T& item : items)
        array.push_back(item.toJson());
    return OrderedJson::array(std::move(array));
}

// Only absence becomes null. A value that is set but empty is still written as text.
OrderedJson textOrNull(const std::optional<QString>& value)
{
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

} // namespace

OrderedJson LiveVerse::toJson() const
{
    return OrderedJson::object({{QStringLiteral("book"), book},
        {QStringLiteral("chapter"), chapter}, {QStringLiteral("verse"), verse},
        {QStringLiteral("text"), text}, {QStringLiteral("version"), textOrNull(version)}});
}

OrderedJson LiveWordDefinition::toJson() const
{
    return OrderedJson::object({{QStringLiteral("definition"), definition},
        {QStringLiteral("examples"), textArray(examples)}});
}

OrderedJson LiveWordMeaning::toJson() const
{
    return OrderedJson::object({{QStringLiteral("partOfSpeech"), partOfSpeech},
        {QStringLiteral("definitions"), recordArray(definitions)},
        {QStringLiteral("examples"), textArray(examples)},
        {QStringLiteral("synonyms"), textArray(synonyms)},
        {QStringLiteral("antonyms"), textArray(antonyms)}});
}

OrderedJson LiveWord::toJson() const
{
    return OrderedJson::object({{QStringLiteral("word"), word},
        {QStringLiteral("phonetic"), textOrNull(phonetic)},
        {QStringLiteral("meanings"), recordArray(meanings)}, {QStringLiteral("source"), source}});
}

// The two type families are separate, so the tree is rebuilt level by level in its original order:
// an entry with two meanings of three definitions each gives two live meanings of three.
LiveWord LiveWord::of(const WordEntry& entry)
{
    // The meanings are not named here and start empty; the loop below fills them.
    LiveWord live {.word = entry.word, .phonetic = entry.phonetic, .source = entry.source};
    for (const WordMeaning& meaning : entry.meanings) {
        LiveWordMeaning item {.partOfSpeech = meaning.partOfSpeech,
            .examples = meaning.examples,
            .synonyms = meaning.synonyms,
            .antonyms = meaning.antonyms};
        for (const WordDefinition& definition : meaning.definitions)
            item.definitions.append(LiveWordDefinition {
                .definition = definition.definition, .examples = definition.examples});
        // This stores a copy, so the definitions have to be in the item before this point.
        live.meanings.append(item);
    }
    return live;
}

// Mirrors the conversion above: a field added to one direction has to be added to the other, or it
// is lost on the way back.
WordEntry LiveWord::toWordEntry() const
{
    WordEntry entry {.word = word, .phonetic = phonetic, .meanings = {}, .source = source};
    for (const LiveWordMeaning& meaning : meanings) {
        WordMeaning item {.partOfSpeech = meaning.partOfSpeech,
            .definitions = {},
            .examples = meaning.examples,
            .synonyms = meaning.synonyms,
            .antonyms = meaning.antonyms};
        for (const LiveWordDefinition& definition : meaning.definitions)
            item.definitions.append(WordDefinition {
                .definition = definition.definition, .examples = definition.examples});
        entry.meanings.append(item);
    }
    return entry;
}

OrderedJson LiveStrongs::toJson() const
{
    OrderedJson json = OrderedJson::object({{QStringLiteral("id"), id},
        {QStringLiteral("lemma"), lemma}, {QStringLiteral("definition"), definition}});
    // Tests whether a value is set, not whether it has text, so a set but empty string is written.
    // With only kjvUsage and verseRef set, the object holds id, lemma, definition, kjvUsage and
    // verseRef.
    const auto put = [&json](const char* key, const std::optional<QString>& value) {
        if (value)
            json.insert(QString::fromLatin1(key), *value);
    };
    put("transliteration", transliteration);
    put("pronunciation", pronunciation);
    put("partsOfSpeech", partsOfSpeech);
    put("extendedDefinitionHtml", extendedDefinitionHtml);
    put("kjvUsage", kjvUsage);
    // A number does not fit the text helper, so it is written by hand at its place between
    // kjvUsage and derivation. The test is for presence: a count of 0 is written.
    if (usageTotalCount)
        json.insert(QStringLiteral("usageTotalCount"), *usageTotalCount);
    put("derivation", derivation);
    put("crossRef", crossRef);
    put("verseRef", verseRef);
    put("englishWord", englishWord);
    return json;
}

// Joins two sources: the dictionary fields come from the entry, the verse and English word from
// the tag. The tag's own strongsId is not copied, which is why toStaged fills it from the id.
LiveStrongs LiveStrongs::of(const StagedStrongs& staged)
{
    const StrongsEntry& e = staged.entry;
    return {.id = e.id,
        .lemma = e.lemma,
        .definition = e.definition,
        .transliteration = e.transliteration,
        .pronunciation = e.pronunciation,
        .partsOfSpeech = e.partsOfSpeech,
        .extendedDefinitionHtml = e.extendedDefinitionHtml,
        .kjvUsage = e.kjvUsage,
        .usageTotalCount = e.usageTotalCount,
        .derivation = e.derivation,
        .crossRef = e.crossRef,
        .verseRef = staged.tag.verseRef,
        .englishWord = staged.tag.englishWord};
}

StagedStrongs LiveStrongs::toStaged() const
{
    // Entry members that are not assigned below keep their defaults, so going from staged to live
    // and back does not restore them.
    StrongsEntry entry;
    entry.id = id;
    entry.lemma = lemma;
    entry.transliteration = transliteration;
    entry.pronunciation = pronunciation;
    entry.partsOfSpeech = partsOfSpeech;
    entry.definition = definition;
    entry.extendedDefinitionHtml = extendedDefinitionHtml;
    entry.kjvUsage = kjvUsage;
    entry.derivation = derivation;
    entry.crossRef = crossRef;
    entry.usageTotalCount = usageTotalCount;
    return {.entry = entry,
        .tag
        = SelectedStrongsTag {.strongsId = id, .verseRef = verseRef, .englishWord = englishWord}};
}

OrderedJson DisplayBackground::toJson() const
{
    return OrderedJson::object({{QStringLiteral("type"), type}, {QStringLiteral("value"), value},
        {QStringLiteral("opacity"), opacity}});
}

OrderedJson DisplayConfig::toJson() const
{
    return OrderedJson::object(
        {{QStringLiteral("mode"), mode}, {QStringLiteral("background"), background.toJson()}});
}
