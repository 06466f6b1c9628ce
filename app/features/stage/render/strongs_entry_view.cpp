/*
 * Builds the text of a Strong's entry as headed blocks, has them paged for the given text context,
 * and paints one page. Nothing is cached: counting pages and painting both build and pack the
 * entire entry again. A page index therefore matches a count only when both come from the same
 * entry and context.
 */
#include "features/stage/render/strongs_entry_view.h"

#include <QPainter>
#include <algorithm>

namespace {

// A missing text and an empty one count the same, so neither leaves a label without a value.
bool present(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

} // namespace

QList<LexiconBlock> StrongsEntryView::blocks(const StrongsEntry& entry)
{
    using LexiconText::flattenHtmlToLines;
    using LexiconText::splitDefinitionToLines;
    QList<LexiconBlock> blocks;

    LexiconBlock facts {QStringLiteral("Strong's Definition"), {}};
    facts.lines << LexiconLine::labelValue(entry.isGreek()
            ? QStringLiteral("Greek Strong's Number")
            : QStringLiteral("Hebrew Strong's Number"),
        entry.id);
    facts.lines << LexiconLine::labelValue(QStringLiteral("Original Word"), entry.lemma);
    if (present(entry.transliteration))
        facts.lines << LexiconLine::labelValue(
            QStringLiteral("Transliteration"), *entry.transliteration);
    if (present(entry.pronunciation))
        facts.lines << LexiconLine::labelValue(
            QStringLiteral("Phonetic Spelling"), *entry.pronunciation);
    if (present(entry.partsOfSpeech))
        facts.lines << LexiconLine::labelValue(
            QStringLiteral("Parts of Speech"), *entry.partsOfSpeech);
    facts.lines << splitDefinitionToLines(entry.definition);
    blocks << facts;

    if (present(entry.extendedDefinitionHtml)) {
        const QList<LexiconLine> lines = flattenHtmlToLines(*entry.extendedDefinitionHtml);
        // HTML that flattens to no lines gets no block, which avoids a heading with nothing under
        // it.
        if (!lines.isEmpty())
            blocks << LexiconBlock {entry.isGreek() ? QStringLiteral("Thayer's · Greek Lexicon")
                                                    : QStringLiteral("BDB · Hebrew Lexicon"),
                lines};
    }
    if (present(entry.kjvUsage)) {
        LexiconBlock usage {QStringLiteral("KJV Usage"), splitDefinitionToLines(*entry.kjvUsage)};
        // Tests that a count exists, not its value, so a total of 0 is still shown; without usage
        // text the total is left out too.
        if (entry.usageTotalCount)
            usage.lines << LexiconLine::labelValue(
                QStringLiteral("Total Occurrences"), QString::number(*entry.usageTotalCount));
        blocks << usage;
    }
    return blocks;
}

QList<LexiconPage> StrongsEntryView::pages(
    const StrongsEntry& entry, const CanvasTextContext& context)
{
    return LexiconCanvas::pagesOf(blocks(entry), false, context);
}

int StrongsEntryView::pageCount(const StrongsEntry& entry, const CanvasTextContext& context)
{
    return int(pages(entry, context).size());
}

void StrongsEntryView::paint(QPainter& painter, const QRectF& area, const Input& input)
{
    using namespace LexiconCanvas;
    const QList<LexiconPage> all = pages(input.entry, input.context);
    const int count = int(all.size());
    // Needs at least one page, since with none the upper bound would be -1, below the lower one.
    // With 3 pages, a requested index of 7 shows index 2, the last page.
    const int index = std::clamp(input.pageIndex, 0, count - 1);
    const LexiconPage& page = all[index];

    Page layout;
    layout.colors = {input.textColor, input.mutedColor, input.mutedColor, input.shadows};
    layout.context = input.context;
    layout.headerText = page.heading;
    layout.headerStyle
        = interStyle(kHeaderSize, input.mutedColor, 600, false, input.shadows, input.context);
    layout.titleStyle
        = interStyle(kTitleSize, input.textColor, 400, false, input.shadows, input.context);
    QTextCharFormat bold;
    bold.setFontWeight(700);
    if (input.tag.verseRef) {
        layout.titleText = *input.tag.verseRef;
        // The range is measured before the English word is appended, so only the reference is
        // bold: "John 3:16" gives a range of 9 characters, and the quoted word after it keeps the
        // title's 400 weight.
        layout.titleFormats << QTextLayout::FormatRange {0, int(layout.titleText.size()), bold};
        if (present(input.tag.englishWord))
            layout.titleText += QStringLiteral(": \"") + *input.tag.englishWord + QLatin1Char('"');
    } else {
        layout.titleText = input.entry.lemma;
        layout.titleFormats << QTextLayout::FormatRange {0, int(layout.titleText.size()), bold};
    }
    for (const LexiconStreamItem& item : page.left)
        layout.left << item.line;
    // The header already names the section the page starts in.
    if (!layout.left.isEmpty() && layout.left.first() == LexiconLine::heading(page.heading))
        layout.left.removeFirst();
    for (const LexiconStreamItem& item : page.right)
        layout.right << item.line;
    layout.pageIndex = index;
    layout.pageCount = count;
    layout.showPager = input.showPager;
    layout.chevronSize = kChevronSize;
    LexiconCanvas::paint(painter, area, layout);
}
