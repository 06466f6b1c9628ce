#include "features/stage/render/strongs_entry_view.h"
#include "render_test_support.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

StrongsEntry agapao()
{
    StrongsEntry entry;
    entry.id = "G25";
    entry.lemma = "ἀγαπάω";
    entry.transliteration = "agapáō";
    entry.pronunciation = "ag-ap-ah'-o";
    entry.partsOfSpeech = "Verb";
    entry.definition
        = "to love (in a social or moral sense), to welcome, to entertain, to be fond of, "
          "to love dearly; to be well pleased, to be contented at or with a thing";
    entry.extendedDefinitionHtml
        = "<p>Thayer</p><ol><li>of persons<ol><li>to welcome, to entertain, to be fond of, to love "
          "dearly</li><li>with the idea of preference and estimation</li></ol></li><li>of "
          "things<ol><li>to be well pleased, to be contented at or with a "
          "thing</li></ol></li></ol>";
    entry.kjvUsage = "love (135x), beloved (7x)";
    entry.usageTotalCount = 142;
    return entry;
}

QStringList lineTexts(const LexiconBlock& block)
{
    QStringList out;
    for (const LexiconLine& line : block.lines)
        out << (line.kind == LexiconLine::Kind::labelValue ? line.label + ": " + line.value
                                                           : line.text);
    return out;
}

TEST(StrongsEntryView, BlocksOfFactsLexiconAndUsage)
{
    const QList<LexiconBlock> blocks = StrongsEntryView::blocks(agapao());
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[0].heading, "Strong's Definition");
    EXPECT_EQ(lineTexts(blocks[0]).mid(0, 5),
        (QStringList {"Greek Strong's Number: G25", "Original Word: ἀγαπάω",
            "Transliteration: agapáō", "Phonetic Spelling: ag-ap-ah'-o", "Parts of Speech: Verb"}));
    EXPECT_EQ(blocks[1].heading, "Thayer's · Greek Lexicon");
    EXPECT_EQ(lineTexts(blocks[1]).first(), "1. of persons");
    EXPECT_EQ(lineTexts(blocks[1])[1], "   a. to welcome, to entertain, to be fond of,");
    EXPECT_EQ(blocks[2].heading, "KJV Usage");
    EXPECT_EQ(lineTexts(blocks[2]),
        (QStringList {"love (135x), beloved (7x)", "Total Occurrences: 142"}));
}

TEST(StrongsEntryView, OptionalSectionsFollowTheirFields)
{
    StrongsEntry hebrew;
    hebrew.id = "H430";
    hebrew.lemma = "אֱלֹהִים";
    hebrew.definition = "";
    hebrew.transliteration = "";
    hebrew.extendedDefinitionHtml = "<p>rulers, judges</p>";
    hebrew.usageTotalCount = 2606; // without a usage text the total is not shown
    const QList<LexiconBlock> blocks = StrongsEntryView::blocks(hebrew);
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(lineTexts(blocks[0]),
        (QStringList {"Hebrew Strong's Number: H430", "Original Word: אֱלֹהִים"}));
    EXPECT_EQ(blocks[1].heading, "BDB · Hebrew Lexicon");
    EXPECT_EQ(lineTexts(blocks[1]), QStringList {"rulers, judges"});
}

TEST(StrongsEntryView, LongEntrySpreadsOverPagesWhoseHeadingIsTheirFirstSection)
{
    render_test::ensureFonts();
    StrongsEntry entry = agapao();
    QString html = "<ol>";
    for (int i = 0; i < 30; ++i)
        html += QString("<li>sense number %1 of this word, with a longer explanation of how it "
                        "is used in the gospels and the letters</li>")
                    .arg(i + 1);
    entry.extendedDefinitionHtml = html + "</ol>";
    const QList<LexiconPage> pages = StrongsEntryView::pages(entry, {});
    ASSERT_GE(pages.size(), 3);
    EXPECT_EQ(pages.first().heading, "Strong's Definition");
    EXPECT_EQ(pages[1].heading, "Thayer's · Greek Lexicon");
    EXPECT_EQ(StrongsEntryView::pageCount(entry, {}), pages.size());
    // A wider letter spacing in the surroundings takes more lines, never fewer.
    EXPECT_GE(StrongsEntryView::pageCount(entry, CanvasTextContext {6}), pages.size());
}

} // namespace
