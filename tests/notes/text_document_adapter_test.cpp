/*
 * Checks that a delta, a JSON array of insert operations with attributes, keeps its meaning when
 * it is laid into a QTextDocument and read back. The tests load a delta through AdapterDocument,
 * and the editing ones then change the document with a QTextCursor, an adapter call or undo, as an
 * editor would. What is read afterwards is compared as compact JSON with the expected operations.
 * Positions count characters, with one for each line end, so the offsets in the tests can be
 * worked out from the inserted strings. HTML from elsewhere takes a separate way in, through
 * foreignDelta.
 */
#include "features/notes/models/note_fonts.h"
#include "platform/richtext/text_document_adapter.h"

#include <QJsonDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <gtest/gtest.h>

namespace {

using richtext::DeltaDocument;

// A malformed literal is reported with its source but does not stop the test, because EXPECT is
// not fatal; the array returned is then empty.
QJsonArray ops(const char* json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    EXPECT_TRUE(document.isArray()) << json;
    return document.array();
}

// Comparing strings makes a failed check print both deltas in full. QJsonObject keeps its keys
// sorted, so the order of attributes in a literal does not matter, while the order of the
// operations does, and so does the number 18 against the string "18".
std::string text(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

// Keeps the adapter and its document together for the length of a test. The adapter is set up with
// the notes' own format options, so the results depend on the fonts and attributes those options
// know.
struct AdapterDocument {
    richtext::TextDocumentAdapter adapter {noteFormatOptions()};
    QTextDocument document;

    void load(const char* json) { adapter.setDelta(document, DeltaDocument::fromJson(ops(json))); }
    QJsonArray read() const { return adapter.delta(document).toJson(); }
};

struct RoundTrip {
    const char* name;
    const char* delta;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the raw bytes of its two pointers.
void PrintTo(const RoundTrip& trip, std::ostream* out)
{
    *out << trip.name;
}

class AdapterRoundTrip : public ::testing::TestWithParam<RoundTrip> { };

TEST_P(AdapterRoundTrip, ComesBackUnchangedWithMatchingOffsets)
{
    AdapterDocument f;
    f.load(GetParam().delta);
    EXPECT_EQ(text(f.read()), text(ops(GetParam().delta)));
    // Cursor positions are model offsets: the lengths and the plain text agree.
    const DeltaDocument model = DeltaDocument::fromJson(ops(GetParam().delta));
    // Qt counts a separator for each block, the last one included, which matches a delta that ends
    // in a line end. "Grace and peace\nto you\n" gives 15 + 1 + 6 + 1 = 23 on both sides, and the
    // empty note gives 1.
    EXPECT_EQ(f.document.characterCount(), model.length());
    // toPlainText leaves out the end of the last block, so the line end is added before comparing
    // with the model's text.
    EXPECT_EQ(f.document.toPlainText() + "\n", model.plainText());
    // Reading twice gives the same: reading changes nothing.
    EXPECT_EQ(text(f.read()), text(ops(GetParam().delta)));
}

// The comparison is exact, so a case has to be written in the form the adapter gives back:
// neighbouring text with equal attributes stands in one insert, even across a line end, as in
// "\n\nmid". A literal that split such a run would fail although it means the same.
INSTANTIATE_TEST_SUITE_P(Deltas, AdapterRoundTrip,
    ::testing::Values(RoundTrip {"empty", R"([{"insert":"\n"}])"},
        RoundTrip {"plain", R"([{"insert":"Grace and peace\nto you\n"}])"},
        RoundTrip {"flags",
            R"([{"insert":"b","attributes":{"bold":true}},{"insert":"i","attributes":{"italic":true}},)"
            R"({"insert":"u","attributes":{"underline":true}},{"insert":"s","attributes":{"strike":true}},)"
            R"({"insert":"all","attributes":{"bold":true,"italic":true,"underline":true}},{"insert":"\n"}])"},
        RoundTrip {"colours keep their digits and case",
            R"([{"insert":"a","attributes":{"color":"#FF00aa33"}},{"insert":"b","attributes":{"color":"#ffffff"}},)"
            R"({"insert":"c","attributes":{"background":"#80FFEE00"}},{"insert":"d","attributes":{"color":"#abc"}},{"insert":"\n"}])"},
        RoundTrip {"sizes stay as written",
            R"([{"insert":"t","attributes":{"size":"20"}},{"insert":"n","attributes":{"size":18}},)"
            R"({"insert":"x","attributes":{"size":"huge"}},{"insert":"\n"}])"},
        RoundTrip {"fonts",
            R"([{"insert":"a","attributes":{"font":"nunito"}},{"insert":"b","attributes":{"font":"comic-sans"}},{"insert":"\n"}])"},
        RoundTrip {"alignments",
            R"([{"insert":"c"},{"insert":"\n","attributes":{"align":"center"}},{"insert":"r"},)"
            R"({"insert":"\n","attributes":{"align":"right"}},{"insert":"j"},{"insert":"\n","attributes":{"align":"justify"}},)"
            R"({"insert":"l"},{"insert":"\n","attributes":{"align":"left"}},{"insert":"none\n"}])"},
        RoundTrip {"lists",
            R"([{"insert":"one"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"two"},)"
            R"({"insert":"\n","attributes":{"list":"bullet"}},{"insert":"first"},{"insert":"\n","attributes":{"list":"ordered"}},)"
            R"({"insert":"second"},{"insert":"\n","attributes":{"align":"center","list":"ordered"}},{"insert":"after\n"}])"},
        RoundTrip {"embeds",
            R"([{"insert":"see "},{"insert":{"image":"https://example.org/a.png"}},{"insert":{"video":"v"},"attributes":{"width":"80"}},)"
            R"({"insert":{"image":"b"}},{"insert":" here\n"}])"},
        RoundTrip {"unknown attributes ride along",
            R"([{"insert":"link","attributes":{"link":"https://example.org","bold":true}},{"insert":"x","attributes":{"script":"super"}},)"
            R"({"insert":"\n","attributes":{"indent":1,"header":2}},{"insert":"task"},{"insert":"\n","attributes":{"list":"checked"}}])"},
        RoundTrip {"attributes on the last line",
            R"([{"insert":"Amen","attributes":{"bold":true}},{"insert":"\n","attributes":{"align":"center","bold":true}}])"},
        RoundTrip {"blank lines and a trailing blank line",
            R"([{"insert":"\n\nmid"},{"insert":"\n","attributes":{"align":"right"}},{"insert":"\n"}])"}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "sizes stay
        // as written" becomes "sizes_stay_as_written". Two cases whose names differ only in
        // punctuation would collide.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(TextDocumentAdapter, TypedTextTakesTheAttributesOfTheTextBeforeIt)
{
    AdapterDocument f;
    f.load(
        R"([{"insert":"bold","attributes":{"bold":true,"color":"#FF112233"}},{"insert":" plain\n"}])");
    // Position 4 is the border between "bold" and " plain". Text inserted there takes the format
    // of the character before it, so "er" joins the bold run with its colour.
    QTextCursor cursor(&f.document);
    cursor.setPosition(4);
    cursor.insertText("er");
    // The last valid cursor position is one less than the character count, just before the final
    // line end. With "bolder plain" in place the count is 13, so "!" goes in at 12.
    cursor.setPosition(f.document.characterCount() - 1);
    cursor.insertText("!");
    EXPECT_EQ(text(f.read()),
        text(ops(
            R"([{"insert":"bolder","attributes":{"bold":true,"color":"#FF112233"}},{"insert":" plain!\n"}])")));
}

TEST(TextDocumentAdapter, EnterKeepsTheLineAttributesOnBothLines)
{
    AdapterDocument f;
    f.load(R"([{"insert":"ab"},{"insert":"\n","attributes":{"align":"center"}}])");
    QTextCursor cursor(&f.document);
    cursor.setPosition(1);
    // insertBlock without a format gives the new block the format of the one it splits, which is
    // how both halves come to be centred.
    cursor.insertBlock();
    EXPECT_EQ(text(f.read()),
        text(ops(R"([{"insert":"a"},{"insert":"\n","attributes":{"align":"center"}},)"
                 R"({"insert":"b"},{"insert":"\n","attributes":{"align":"center"}}])")));
}

TEST(TextDocumentAdapter, FormattingSplitsAndMergesRunsAsTheModelDoes)
{
    AdapterDocument f;
    f.load(R"([{"insert":"one two three\nsecond\n"}])");
    QTextCursor cursor(&f.document);
    // Positions 4 to 7 select "two", the part between "one " and " three".
    cursor.setPosition(4);
    cursor.setPosition(7, QTextCursor::KeepAnchor);
    f.adapter.formatText(cursor, {{"bold", true}, {"size", "24"}});
    // Setting the position without an anchor drops the selection. "one two three\n" is 14
    // characters long, so 15 lies inside "second", and the whole line is centred although nothing
    // in it is selected.
    cursor.setPosition(15);
    f.adapter.formatLines(cursor, {{"align", "center"}});
    EXPECT_EQ(text(f.read()),
        text(ops(
            R"([{"insert":"one "},{"insert":"two","attributes":{"bold":true,"size":"24"}},)"
            R"({"insert":" three\nsecond"},{"insert":"\n","attributes":{"align":"center"}}])")));

    // Removing an attribute and the line alignment gives the plain text back in one run.
    cursor.setPosition(0);
    // Selects from the start to the last valid position, so both lines are covered by the two
    // calls that follow.
    cursor.setPosition(f.document.characterCount() - 1, QTextCursor::KeepAnchor);
    // A null value removes the attribute. The runs must then join again, or the result would mean
    // the same but be split into several inserts.
    f.adapter.formatText(cursor, {{"bold", QJsonValue::Null}, {"size", QJsonValue::Null}});
    f.adapter.formatLines(cursor, {{"align", QJsonValue::Null}});
    EXPECT_EQ(text(f.read()), text(ops(R"([{"insert":"one two three\nsecond\n"}])")));
}

TEST(TextDocumentAdapter, AnInsertedLineBreakEndsItsLineWithItsOwnAttributes)
{
    AdapterDocument f;
    f.load(R"([{"insert":"Hello world"},{"insert":"\n","attributes":{"align":"right"}}])");
    QTextCursor cursor(&f.document);
    cursor.setPosition(5);
    // The inserted delta ends in a line end of its own, so the text behind the cursor is pushed to
    // a new line.
    const int inserted = f.adapter.insert(cursor,
        DeltaDocument::fromJson(ops(
            R"([{"insert":"John 3:16","attributes":{"bold":true}},)"
            R"({"insert":"\n","attributes":{"align":"center"}},{"insert":"For God"},{"insert":"\n"}])")));
    // "John 3:16", its line end, "For God" and its line end make 18, and the cursor finishes
    // behind them at 23.
    EXPECT_EQ(inserted, 9 + 1 + 7 + 1);
    EXPECT_EQ(cursor.position(), 5 + inserted);
    // The inserted line ends bring their own attributes: centred for the first, none for the
    // second. The line end that was there before stays with " world" and keeps its right
    // alignment.
    EXPECT_EQ(text(f.read()),
        text(ops(R"([{"insert":"Hello"},{"insert":"John 3:16","attributes":{"bold":true}},)"
                 R"({"insert":"\n","attributes":{"align":"center"}},{"insert":"For God\n world"},)"
                 R"({"insert":"\n","attributes":{"align":"right"}}])")));
    // One step of the undo history.
    f.document.undo();
    EXPECT_EQ(text(f.read()),
        text(ops(R"([{"insert":"Hello world"},{"insert":"\n","attributes":{"align":"right"}}])")));
}

TEST(TextDocumentAdapter, WhatTheEditorChangesItselfWinsOverTheStoredValue)
{
    AdapterDocument f;
    f.load(
        R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b","attributes":{"bold":true}},{"insert":"\n"}])");
    // Backspace at the start of a list item takes it out of the list.
    QTextBlock first = f.document.begin();
    // Changes the list through Qt alone, without telling the adapter. Reading must therefore
    // follow the block's present state and not a "bullet" value kept from loading.
    first.textList()->remove(first);
    QTextCursor cursor(&f.document);
    // "a" and its line end take positions 0 and 1, so 2 to 3 selects the bold "b".
    cursor.setPosition(2);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    QTextCharFormat plain;
    // A merge changes just the properties that are set, so normal weight has to be given
    // explicitly to override the bold.
    plain.setFontWeight(QFont::Normal);
    cursor.mergeCharFormat(plain);
    EXPECT_EQ(text(f.read()), text(ops(R"([{"insert":"a\nb\n"}])")));
}

TEST(TextDocumentAdapter, ForeignContentComesInOnlyThroughTheTable)
{
    AdapterDocument f;
    QTextDocument pasted;
    pasted.setHtml(
        QStringLiteral("<p style='text-align:center'><b>Bold</b> <span "
                       "style='color:#ff0000;font-size:20px;font-family:Nunito'>red</span>"
                       "<span style='font-family:Wingdings'> odd</span><img "
                       "src='file:///nowhere.png'></p><ul><li>item</li></ul>"));
    // Nunito is known to the options and comes in under its id, and 20px becomes the string "20".
    // The Wingdings font and the image leave nothing behind, though the text " odd" stays.
    EXPECT_EQ(text(f.adapter.foreignDelta(pasted).toJson()),
        text(ops(R"([{"insert":"Bold","attributes":{"bold":true}},{"insert":" "},)"
                 R"({"insert":"red","attributes":{"color":"#ff0000","font":"nunito","size":"20"}},)"
                 R"({"insert":" odd"},{"insert":"\n","attributes":{"align":"center"}},)"
                 R"({"insert":"item"},{"insert":"\n","attributes":{"list":"bullet"}}])")));
}

TEST(TextDocumentAdapter, ApplyingAFormatOnlyChangeKeepsTheTextAndIsOneUndoStep)
{
    AdapterDocument f;
    f.load(R"([{"insert":"one\ntwo\n"}])");
    // The text is the same as in the loaded delta and just the two line ends differ, so this is a
    // change of format alone.
    f.adapter.applyDelta(f.document,
        DeltaDocument::fromJson(
            ops(R"([{"insert":"one"},{"insert":"\n","attributes":{"align":"center"}},)"
                R"({"insert":"two"},{"insert":"\n","attributes":{"align":"center"}}])")));
    // The mask removes the vertical bits, so that the horizontal alignment is compared by itself.
    EXPECT_EQ(
        f.document.begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // A single undo has to take the centring off both lines; one step for each line would leave
    // one of them centred.
    f.document.undo();
    EXPECT_EQ(text(f.read()), text(ops(R"([{"insert":"one\ntwo\n"}])")));
}

} // namespace
