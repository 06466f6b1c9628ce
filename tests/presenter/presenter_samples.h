#pragma once

#include "features/stage/models/selected_strongs_tag.h"
#include "features/stage/models/strongs_entry.h"
#include "features/stage/models/verse_ref.h"
#include "features/stage/models/word_entry.h"

#include <optional>

// Small records for the console's tests, built field by field.

inline VerseRef verseRef(const QString& book, int chapter, int verse,
    std::optional<int> end = std::nullopt, const QString& text = QStringLiteral("For God so loved"),
    std::optional<QString> version = std::nullopt)
{
    VerseRef ref;
    ref.book = book;
    ref.chapter = chapter;
    ref.verse = verse;
    ref.verseEnd = end;
    ref.text = text;
    ref.version = std::move(version);
    return ref;
}

// A word with one meaning per definition given ("" for a definition without text).
inline WordEntry wordEntry(const QString& word, const QStringList& definitions = {})
{
    WordEntry entry;
    entry.word = word;
    if (!definitions.isEmpty()) {
        WordMeaning meaning;
        meaning.partOfSpeech = QStringLiteral("noun");
        for (const QString& text : definitions) {
            WordDefinition definition;
            definition.definition = text;
            meaning.definitions.append(definition);
        }
        entry.meanings.append(meaning);
    }
    return entry;
}

inline StrongsEntry strongsEntry(const QString& id, const QString& lemma = QStringLiteral("agape"),
    const QString& definition = QStringLiteral("love, goodwill"))
{
    StrongsEntry entry;
    entry.id = id;
    entry.lemma = lemma;
    entry.definition = definition;
    return entry;
}

inline SelectedStrongsTag strongsTag(
    const QString& id, std::optional<QString> verse, std::optional<QString> english)
{
    SelectedStrongsTag tag;
    tag.strongsId = id;
    tag.verseRef = std::move(verse);
    tag.englishWord = std::move(english);
    return tag;
}
