/*
 * Reads a dictionary entry from JSON, writes it back and lays it out as plain text for copying.
 * The data nests three deep: an entry holds meanings, a meaning holds definitions, and each level
 * reads and writes the one below through shared list helpers. Those helpers throw when a member
 * has the wrong kind but skip single list items of the wrong kind. The plain text walks the same
 * nesting and shortens long lists of synonyms and antonyms, which the JSON keeps whole.
 */
#include "word_entry.h"

#include "core/services/api_exception.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

// Never returns, so the readers below can use the value straight after their check.
[[noreturn]] void wrongEntryKind(QStringView key, const char* expected)
{
    // Both places are filled in one call, giving for example: Expected text for "phonetic".
    throw JsonFormatException(
        QStringLiteral("Expected %1 for \"%2\"").arg(QLatin1String(expected), key.toString()));
}

// Missing and null read as empty text; any other kind but text throws.
QString entryTextMember(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        wrongEntryKind(key, "text");
    return value.toString();
}

// Like entryTextMember, but keeps a missing or null member apart from an empty text.
std::optional<QString> optionalTextMember(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        wrongEntryKind(key, "text");
    return value.toString();
}

// Missing and null read as an empty list; any other kind but a list throws.
QJsonArray listMember(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isArray())
        wrongEntryKind(key, "a list");
    return value.toArray();
}

QStringList textItems(const QJsonObject& object, QStringView key)
{
    QStringList out;
    // Skips items that are not text: ["a", 1, "b"] gives "a" and "b", in that order.
    for (const QJsonValue& item : listMember(object, key)) {
        if (item.isString())
            out.append(item.toString());
    }
    return out;
}

// Works for a record type with a static fromJson taking an object. Items that are not objects are
// skipped, but an exception thrown by a record's own fromJson passes through, so one malformed
// definition fails the whole entry.
template<class Record> QList<Record> objectItems(const QJsonObject& object, QStringView key)
{
    QList<Record> out;
    for (const QJsonValue& item : listMember(object, key)) {
        if (item.isObject())
            out.append(Record::fromJson(item.toObject()));
    }
    return out;
}

OrderedJson wordTextArray(const QStringList& items)
{
    // Starts from an empty array, so a record without items is written with [] and not null.
    OrderedJson array = OrderedJson::array();
    for (const QString& item : items)
        array.append(item);
    return array;
}

// The writing side of objectItems; each record supplies its own JSON through toJson.
template<class Record> OrderedJson wordRecordArray(const QList<Record>& items)
{
    OrderedJson array = OrderedJson::array();
    for (const Record& item : items)
        array.append(item.toJson());
    return array;
}

// Adds one line with the text in quotes after the given number of spaces. Quotes inside the text
// are not escaped, as this is meant for reading and not for parsing.
void appendQuoted(QString& out, int indent, const QString& text)
{
    out += QString(indent, QLatin1Char(' ')) + QLatin1Char('"') + text + QStringLiteral("\"\n");
}

} // namespace

WordDefinition WordDefinition::fromJson(const QJsonObject& object)
{
    WordDefinition definition;
    definition.definition = entryTextMember(object, u"definition");
    definition.examples = textItems(object, u"examples");
    return definition;
}

OrderedJson WordDefinition::toJson() const
{
    return OrderedJson::object({{QStringLiteral("definition"), definition},
        {QStringLiteral("examples"), wordTextArray(examples)}});
}

WordMeaning WordMeaning::fromJson(const QJsonObject& object)
{
    WordMeaning meaning;
    meaning.partOfSpeech = entryTextMember(object, u"partOfSpeech");
    // Definitions carry examples of their own, apart from the examples of the meaning read below.
    meaning.definitions = objectItems<WordDefinition>(object, u"definitions");
    meaning.examples = textItems(object, u"examples");
    meaning.synonyms = textItems(object, u"synonyms");
    meaning.antonyms = textItems(object, u"antonyms");
    return meaning;
}

OrderedJson WordMeaning::toJson() const
{
    return OrderedJson::object({{QStringLiteral("partOfSpeech"), partOfSpeech},
        {QStringLiteral("definitions"), wordRecordArray(definitions)},
        {QStringLiteral("examples"), wordTextArray(examples)},
        {QStringLiteral("synonyms"), wordTextArray(synonyms)},
        {QStringLiteral("antonyms"), wordTextArray(antonyms)}});
}

WordEntry WordEntry::fromJson(const QJsonObject& object)
{
    WordEntry entry;
    entry.word = entryTextMember(object, u"word");
    entry.phonetic = optionalTextMember(object, u"phonetic");
    entry.source = entryTextMember(object, u"source");
    entry.meanings = objectItems<WordMeaning>(object, u"meanings");
    return entry;
}

OrderedJson WordEntry::toJson() const
{
    // The phonetic is the one member that can be null; the others are written as empty text or an
    // empty list.
    return OrderedJson::object({{QStringLiteral("word"), word},
        {QStringLiteral("phonetic"), phonetic ? OrderedJson(*phonetic) : OrderedJson(nullptr)},
        {QStringLiteral("source"), source},
        {QStringLiteral("meanings"), wordRecordArray(meanings)}});
}

// The first line is the word, followed after two spaces by its phonetic if known. Each meaning
// then starts with a blank line and its part of speech in brackets, followed by numbered
// definitions, examples, synonyms and antonyms. The source is not included.
QString WordEntry::asPlainText() const
{
    constexpr qsizetype maxSynonyms = 20;
    constexpr qsizetype maxAntonyms = 12;

    QString out = word;
    if (phonetic)
        out += QStringLiteral("  ") + *phonetic;
    out += QLatin1Char('\n');
    for (const WordMeaning& meaning : meanings) {
        out += QLatin1Char('\n');
        out += QLatin1Char('(') + meaning.partOfSpeech + QStringLiteral(")\n");
        // Numbering restarts at 1 for each meaning.
        int number = 1;
        for (const WordDefinition& definition : meaning.definitions) {
            // The definition is added after arg has run, so a "%1" within its text stays as it is.
            out += QStringLiteral("  %1. ").arg(number++) + definition.definition
                + QLatin1Char('\n');
            // Five spaces line the quote up with the definition text, which follows two spaces, a
            // digit, a dot and a space. From number 10 on the definition starts one column further
            // right.
            for (const QString& example : definition.examples)
                appendQuoted(out, 5, example);
        }
        for (const QString& example : meaning.examples)
            appendQuoted(out, 2, example);
        if (!meaning.synonyms.isEmpty()) {
            // Asking first for more items than the list has is not allowed, hence the minimum: 25
            // synonyms give the first 20, and 3 give all 3.
            out += QStringLiteral("  Synonyms: ")
                + meaning.synonyms.first(std::min(meaning.synonyms.size(), maxSynonyms))
                      .join(QStringLiteral(", "))
                + QLatin1Char('\n');
        }
        if (!meaning.antonyms.isEmpty()) {
            out += QStringLiteral("  Antonyms: ")
                + meaning.antonyms.first(std::min(meaning.antonyms.size(), maxAntonyms))
                      .join(QStringLiteral(", "))
                + QLatin1Char('\n');
        }
    }
    // The copied text never ends in a line feed or blank lines.
    qsizetype end = out.size();
    // Also strips spaces that end the last text itself. An entry with an empty word and nothing
    // else shrinks to an empty string, where the check on end stops the loop before it reads in
    // front of the text.
    while (end > 0 && out.at(end - 1).isSpace())
        --end;
    out.truncate(end);
    return out;
}
