/*
 * Checks the operations built for placing a copied Bible verse in a note: a line for the
 * reference, then a line for the verse, each formatted from its own text style in the display
 * settings. Character formatting goes on the inserted text, while alignment goes on the line break
 * that ends the line.
 */
#include "features/notes/models/note_verse_ops.h"
#include "support/json_text.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Both sides of a comparison pass through this, and QJsonObject keeps its keys sorted, so the
// order of attributes in an expected literal does not matter.
QString compact(const QJsonArray& ops)
{
    return QString::fromUtf8(QJsonDocument(ops).toJson(QJsonDocument::Compact));
}

DisplaySettings settings(TextStyleSettings reference, TextStyleSettings verse, bool italics)
{
    DisplaySettings s;
    s.reference = reference;
    s.verse = verse;
    s.showKjvItalics = italics;
    return s;
}

TextStyleSettings style(
    quint32 color, int weight, TextAlign align, bool italic = false, bool underline = false)
{
    TextStyleSettings s;
    s.color = color;
    s.fontWeight = weight;
    s.textAlign = align;
    s.italic = italic;
    s.underline = underline;
    return s;
}

// The members are the full copied line, the reference and the verse. The expected operations use
// only the last two. Square brackets mark the words for italics.
const CopiedVerse kVerse {
    "John 3:16 KJV \u2014 For God so loved", "John 3:16 KJV", "For God [so] loved"};

} // namespace

TEST(BuildNoteVerseOps, FollowsTheOutputStyles)
{
    // White bold centred reference, grey left verse, italics on.
    EXPECT_EQ(compact(buildNoteVerseOps(kVerse,
                  settings(style(0xFFFFFFFF, 700, TextAlign::center),
                      style(0xFFCCCCCC, 400, TextAlign::left), true))),
        compact(
            jsonArray(R"([{"insert":"John 3:16 KJV","attributes":{"bold":true,"color":"#ffffff"}},)"
                      R"({"insert":"\n","attributes":{"align":"center"}},)"
                      R"({"insert":"For God ","attributes":{"color":"#cccccc"}},)"
                      R"({"insert":"so","attributes":{"color":"#cccccc","italic":true}},)"
                      R"({"insert":" loved","attributes":{"color":"#cccccc"}},{"insert":"\n"}])")));
}

TEST(BuildNoteVerseOps, WeightColourAlignmentAndEmptyReferenceCases)
{
    const TextStyleSettings plainRef = style(0xFF000000, 400, TextAlign::left);
    // Weight 600 is bold and 500 is not. The colour drops its alpha byte, so 0x00FF0000 is written
    // "#ff0000". With italics off the brackets still go and "b" is still an insert of its own,
    // just not italic. An empty reference adds no empty insert, only its aligned break.
    struct Case {
        const char* name;
        CopiedVerse verse;
        DisplaySettings settings;
        const char* expected;
    } cases[] = {
        {"weight 600 is bold", {"c", "R", "v"},
            settings(plainRef, style(0xFF102030, 600, TextAlign::justify), true),
            R"([{"insert":"R","attributes":{"color":"#000000"}},{"insert":"\n"},)"
            R"({"insert":"v","attributes":{"bold":true,"color":"#102030"}},{"insert":"\n","attributes":{"align":"justify"}}])"},
        {"weight 500 is not; transparent red keeps its colour", {"c", "R", "v"},
            settings(style(0x00FF0000, 500, TextAlign::right, true, true),
                style(0xFF102030, 500, TextAlign::left), true),
            R"([{"insert":"R","attributes":{"color":"#ff0000","italic":true,"underline":true}},)"
            R"({"insert":"\n","attributes":{"align":"right"}},{"insert":"v","attributes":{"color":"#102030"}},{"insert":"\n"}])"},
        {"empty reference still gives its line", {"c", "", "a [b]"},
            settings(style(0xFF000000, 400, TextAlign::center),
                style(0xFF000000, 400, TextAlign::left), false),
            R"([{"insert":"\n","attributes":{"align":"center"}},{"insert":"a ","attributes":{"color":"#000000"}},)"
            R"({"insert":"b","attributes":{"color":"#000000"}},{"insert":"\n"}])"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compact(buildNoteVerseOps(c.verse, c.settings)), compact(jsonArray(c.expected)))
            << c.name;
}
