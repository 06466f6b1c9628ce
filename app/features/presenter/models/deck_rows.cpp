#include "features/presenter/models/deck_rows.h"

#include "features/stage/render/kjv_formatted_text.h"

#include <QStringBuilder>

namespace {

const QString kDash = QStringLiteral(" — ");

int lastVerseOf(const VerseRef& ref)
{
    return ref.verseEnd.value_or(ref.verse);
}

bool sameVerse(const VerseRef& a, const std::optional<VerseRef>& b)
{
    return b && a.book == b->book && a.chapter == b->chapter && a.verse == b->verse
        && lastVerseOf(a) == lastVerseOf(*b);
}

} // namespace

QString firstDefinitionSummary(const WordEntry& entry)
{
    for (const WordMeaning& meaning : entry.meanings) {
        for (const WordDefinition& definition : meaning.definitions) {
            if (!definition.definition.isEmpty())
                return definition.definition;
        }
    }
    return {};
}

DeckRow deckRowOf(const DeckItem& item, const StageSlots& preview)
{
    if (const auto* verse = std::get_if<DeckVerse>(&item)) {
        const QString reference = verse->ref.displayRef();
        return {
            .title = reference,
            .subtitle = verse->ref.text,
            .active = sameVerse(verse->ref, preview.verse),
            .copyText = reference % kDash % verse->ref.text,
            .copiedVerse
            = CopiedVerse {.clipText = reference % kDash % kjvStripBrackets(verse->ref.text),
                .reference = reference,
                .text = verse->ref.text},
        };
    }
    if (const auto* word = std::get_if<DeckWord>(&item)) {
        return {
            .title = word->entry.word,
            .subtitle = firstDefinitionSummary(word->entry),
            .active = preview.word
                && preview.word->word.compare(word->entry.word, Qt::CaseInsensitive) == 0,
            .copyText = word->entry.asPlainText(),
        };
    }
    const auto& strongs = std::get<DeckStrongs>(item);
    const SelectedStrongsTag& tag = strongs.tag;
    const bool tagged = tag.verseRef && tag.englishWord;
    const auto& staged = preview.strongs;
    return {
        .title = strongs.entry.id % QStringLiteral(" · ") % strongs.entry.lemma,
        .subtitle = tagged ? *tag.verseRef % QStringLiteral(" · ") % *tag.englishWord
                           : strongs.entry.definition,
        .active = staged && staged->entry.id == strongs.entry.id
            && staged->tag.verseRef == tag.verseRef && staged->tag.englishWord == tag.englishWord,
        .copyText = strongs.entry.id % QLatin1Char(' ') % strongs.entry.lemma % QLatin1Char('\n')
            % strongs.entry.definition,
    };
}

QList<DeckRow> deckRowsOf(const QList<DeckItem>& deck, const StageSlots& preview)
{
    QList<DeckRow> rows;
    rows.reserve(deck.size());
    for (const DeckItem& item : deck)
        rows.append(deckRowOf(item, preview));
    return rows;
}
