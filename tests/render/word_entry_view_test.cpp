#include "features/stage/render/word_entry_view.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

namespace {

using Slice = WordEntryView::CompactSlice;
using Page = WordEntryView::CompactPage;

WordMeaning meaning(const QString& partOfSpeech, int definitions)
{
    WordMeaning m;
    m.partOfSpeech = partOfSpeech;
    for (int i = 0; i < definitions; ++i)
        m.definitions.append(WordDefinition {QString("definition %1").arg(i + 1), {}});
    return m;
}

WordEntry entryOf(QList<WordMeaning> meanings)
{
    WordEntry entry;
    entry.word = "word";
    entry.source = "Dictionary";
    entry.meanings = std::move(meanings);
    return entry;
}

struct CompactCase {
    const char* name;
    QList<int> definitionsPerMeaning;
    QList<Page> pages;
};

class CompactPages : public testing::TestWithParam<CompactCase> { };

TEST_P(CompactPages, FiveDefinitionsAPage)
{
    QList<WordMeaning> meanings;
    for (int count : GetParam().definitionsPerMeaning)
        meanings.append(meaning("noun", count));
    const WordEntry entry = entryOf(meanings);
    EXPECT_EQ(WordEntryView::compactPages(entry), GetParam().pages);
    EXPECT_EQ(WordEntryView::pageCount(entry), GetParam().pages.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, CompactPages,
    testing::Values(CompactCase {"noMeanings", {}, {Page {}}},
        CompactCase {"sevenDefinitions", {7},
            {Page {{Slice {0, {0, 1, 2, 3, 4}, false}}}, Page {{Slice {0, {5, 6}, true}}}}},
        CompactCase {"twoMeaningsOfThree", {3, 3},
            {Page {{Slice {0, {0, 1, 2}, true}, Slice {1, {0, 1}, false}}},
                Page {{Slice {1, {2}, true}}}}},
        CompactCase {"meaningWithoutDefinitionsCostsNothing", {5, 0, 1},
            {Page {{Slice {0, {0, 1, 2, 3, 4}, true}, Slice {1, {}, true}}},
                Page {{Slice {2, {0}, true}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

QStringList texts(const LexiconBlock& block)
{
    QStringList out;
    for (const LexiconLine& line : block.lines)
        out << line.text;
    return out;
}

TEST(WordEntryViewBlocks, NumberedDefinitionsExamplesAndMergedWordLists)
{
    WordMeaning noun = meaning("noun", 0);
    noun.definitions.append(WordDefinition {"the quality of being pleasant, kind and generous, "
                                            "shown towards others without any hope of reward",
        {"a gift of grace"}});
    noun.definitions.append(WordDefinition {"a prayer", {}});
    noun.examples = {"say grace"};
    noun.synonyms = {"elegance", "poise", "favour"};
    WordMeaning verb = meaning("verb", 1);
    verb.synonyms = {"favour", "adorn", "honour", "dignify", "enhance"};
    verb.antonyms = {"shame"};
    const WordMeaning empty = meaning("adverb", 0);

    const QList<LexiconBlock> blocks = WordEntryView::blocks(entryOf({noun, verb, empty}));
    ASSERT_EQ(blocks.size(), 4);
    EXPECT_EQ(blocks[0].heading, "noun");
    EXPECT_EQ(texts(blocks[0]),
        (QStringList {"1. the quality of being pleasant, kind and generous,",
            "shown towards others without any hope of reward", "\"a gift of grace\"", "2. a prayer",
            "\"say grace\""}));
    EXPECT_EQ(blocks[0].lines[2].kind, LexiconLine::Kind::italicPhrase);
    EXPECT_EQ(blocks[1].heading, "verb");
    EXPECT_EQ(blocks[2].heading, "Synonyms");
    // "favour" once; 7 words make lines of 3, 3 and 1.
    EXPECT_EQ(texts(blocks[2]),
        (QStringList {"elegance, poise, favour", "adorn, honour, dignify", "enhance"}));
    EXPECT_EQ(blocks[3].heading, "Antonyms");
    EXPECT_EQ(texts(blocks[3]), QStringList {"shame"});
}

TEST(WordEntryViewPages, CanvasCountMeasuresAndCanDifferFromTheCompactCount)
{
    render_test::ensureFonts();
    const WordEntry empty = entryOf({});
    EXPECT_EQ(WordEntryView::pageCount(empty, CanvasTextContext {}), 1);
    EXPECT_EQ(WordEntryView::canvasPages(empty, {}).first().left.size(), 0);

    // Six short definitions: two compact pages, but one canvas page holds them all.
    const WordEntry six = entryOf({meaning("noun", 6)});
    EXPECT_EQ(WordEntryView::pageCount(six), 2);
    EXPECT_EQ(WordEntryView::pageCount(six, CanvasTextContext {}), 1);

    // Long definitions: one compact page, several canvas pages.
    WordMeaning longer = meaning("noun", 0);
    for (int i = 0; i < 5; ++i)
        longer.definitions.append(WordDefinition {QString("xxxxxxxx ")
                + QString("a long stretch of words without any break in it at all %1 ")
                      .arg(i)
                      .repeated(4),
            {}});
    const WordEntry five = entryOf({longer});
    EXPECT_EQ(WordEntryView::pageCount(five), 1);
    EXPECT_GT(WordEntryView::pageCount(five, CanvasTextContext {}), 1);
}

} // namespace
