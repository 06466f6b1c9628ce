/*
 * Lays out a dictionary entry in two independent ways. For the canvas, the entry is flattened into
 * titled blocks of lines, LexiconCanvas splits these into pages, and painting draws one of them
 * with the word as its title. The compact form skips text layout and hands out definition indices,
 * a fixed number per page. Nothing is cached: counting pages and painting each rebuild the pages
 * from the entry, so they agree only when given the same entry and context.
 */
#include "features/stage/render/word_entry_view.h"

#include <QPainter>
#include <QSet>
#include <algorithm>

namespace {

using LexiconText::chunkPhrase;
using LexiconText::PhraseSplit;

// The quotation marks are added before splitting, so they enclose the whole example rather than
// each phrase of it.
void appendExamples(QList<LexiconLine>& lines, const QStringList& examples)
{
    for (const QString& example : examples) {
        for (const QString& phrase :
            chunkPhrase(QLatin1Char('"') + example + QLatin1Char('"'), PhraseSplit::dictionary))
            lines << LexiconLine::italic(phrase);
    }
}

// Keeps the first occurrence of each word; the comparison is exact, so words differing only in
// case both stay.
QStringList uniqueInOrder(const QStringList& words)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString& word : words) {
        if (!seen.contains(word)) {
            seen.insert(word);
            out << word;
        }
    }
    return out;
}

} // namespace

// Numbering restarts with each meaning, while synonyms and antonyms are pooled over all meanings
// and follow as blocks of their own.
QList<LexiconBlock> WordEntryView::blocks(const WordEntry& entry)
{
    QList<LexiconBlock> blocks;
    QStringList synonyms;
    QStringList antonyms;
    bool anySynonyms = false;
    bool anyAntonyms = false;
    for (const WordMeaning& meaning : entry.meanings) {
        QList<LexiconLine> lines;
        int number = 0;
        for (const WordDefinition& definition : meaning.definitions) {
            ++number;
            const QStringList phrases = chunkPhrase(definition.definition, PhraseSplit::dictionary);
            // Only the first phrase carries the number; the rest continue the same definition.
            for (qsizetype i = 0; i < phrases.size(); ++i)
                lines << LexiconLine::phrase(i == 0
                        ? QString::number(number) + QStringLiteral(". ") + phrases[i]
                        : phrases[i]);
            appendExamples(lines, definition.examples);
        }
        appendExamples(lines, meaning.examples);
        // A meaning without lines gets no block, yet its synonyms and antonyms are still collected
        // below.
        if (!lines.isEmpty())
            blocks << LexiconBlock {meaning.partOfSpeech, lines};
        synonyms << meaning.synonyms;
        antonyms << meaning.antonyms;
        anySynonyms = anySynonyms || !meaning.synonyms.isEmpty();
        anyAntonyms = anyAntonyms || !meaning.antonyms.isEmpty();
    }
    if (anySynonyms)
        blocks << LexiconBlock {
            QStringLiteral("Synonyms"), LexiconText::packTokens(uniqueInOrder(synonyms))};
    if (anyAntonyms)
        blocks << LexiconBlock {
            QStringLiteral("Antonyms"), LexiconText::packTokens(uniqueInOrder(antonyms))};
    return blocks;
}

QList<LexiconPage> WordEntryView::canvasPages(
    const WordEntry& entry, const CanvasTextContext& context)
{
    return LexiconCanvas::pagesOf(blocks(entry), true, context);
}

// Fills pages in order, splitting a meaning where a page runs out. With a limit of 4 and meanings
// of 3 and 2 definitions, page one takes 0-2 of the first and 0 of the second, and page two takes
// 1 of the second.
QList<WordEntryView::CompactPage> WordEntryView::compactPages(const WordEntry& entry)
{
    QList<CompactPage> pages;
    CompactPage open;
    int held = 0;
    for (int m = 0; m < entry.meanings.size(); ++m) {
        const int total = int(entry.meanings[m].definitions.size());
        if (total == 0) {
            // A meaning without definitions uses no room, so it joins the open page even when that
            // is full.
            open.slices << CompactSlice {m, {}, true};
            continue;
        }
        int next = 0;
        while (next < total) {
            // A full page is closed only once another definition is waiting, so an exact fit
            // leaves no empty page behind.
            if (held >= kCompactDefinitionsPerPage) {
                pages << open;
                open = {};
                held = 0;
            }
            const int take = std::min(kCompactDefinitionsPerPage - held, total - next);
            // The last field is true only for the slice that reaches the meaning's final
            // definition.
            CompactSlice slice {m, {}, next + take == total};
            for (int d = next; d < next + take; ++d)
                slice.definitionIndices << d;
            open.slices << slice;
            held += take;
            next += take;
        }
    }
    if (!open.slices.isEmpty())
        pages << open;
    // An entry without meanings still yields one empty page, so the compact count is never zero.
    if (pages.isEmpty())
        pages << CompactPage {};
    return pages;
}

// The context decides which paging is counted, so a page index from one form does not carry over
// to the other.
int WordEntryView::pageCount(
    const WordEntry& entry, const std::optional<CanvasTextContext>& context)
{
    if (context)
        return int(canvasPages(entry, *context).size());
    return int(compactPages(entry).size());
}

void WordEntryView::paint(QPainter& painter, const QRectF& area, const Input& input)
{
    using namespace LexiconCanvas;
    const QList<LexiconPage> all = canvasPages(input.entry, input.context);
    const int count = int(all.size());
    // An index beyond either end shows the nearest page.
    const int index = std::clamp(input.pageIndex, 0, count - 1);
    const LexiconPage& page = all[index];

    Page layout;
    layout.colors = {input.textColor, input.mutedColor, lighten(input.accentColor), input.shadows};
    layout.context = input.context;
    layout.headerText = input.entry.source;
    layout.headerStyle
        = interStyle(kHeaderSize, input.accentColor, 700, false, input.shadows, input.context);
    layout.titleStyle
        = interStyle(kTitleSize, input.textColor, 700, false, input.shadows, input.context);
    layout.titleText = input.entry.word;
    if (input.entry.phonetic && !input.entry.phonetic->isEmpty()) {
        // Taken before the phonetic is appended, so the muted, lighter format covers the three
        // spaces and the phonetic but not the word. For a 3-character word and a 5-character
        // phonetic, it starts at 3 and runs for 8.
        const int start = int(layout.titleText.size());
        layout.titleText += QStringLiteral("   ") + *input.entry.phonetic;
        QTextCharFormat phonetic;
        phonetic.setFontWeight(400);
        phonetic.setForeground(QColor::fromRgba(input.mutedColor));
        layout.titleFormats << QTextLayout::FormatRange {
            start, int(layout.titleText.size()) - start, phonetic};
    }
    for (const LexiconStreamItem& item : page.left)
        layout.left << item.line;
    for (const LexiconStreamItem& item : page.right)
        layout.right << item.line;
    layout.pageIndex = index;
    layout.pageCount = count;
    layout.showPager = input.showPager;
    layout.chevronSize = kHeaderSize + 16;
    LexiconCanvas::paint(painter, area, layout);
}
