/*
 * Pins down the rich-text delta document: strict reading, lengths, slices, formatting, alignment
 * and equality, and the controller that signals changes to it. Most tests parse a short JSON text,
 * act on it and compare toJson() with an exact array, so where runs split and merge is part of
 * what they check. Offsets count characters of the plain text, with an embed as one character and
 * line breaks included.
 */
#include "platform/richtext/delta_document.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

using richtext::DeltaDocument;
using richtext::DeltaFormatError;

TEST(DeltaDocument, StrictReadingRefusesAnythingButInsertOperations)
{
    struct Case {
        const char* name;
        const char* json;
        bool readable;
    };
    // Attributes may be left out, but when present they must be an object: a list and null are
    // both refused. The last row shows that a valid insert does not make up for another operation
    // in the same element.
    const Case cases[] = {
        {"text runs with attributes",
            R"([{"insert":"a","attributes":{"bold":true}},{"insert":"\n"}])", true},
        {"one-key embed", R"([{"insert":{"image":"x.png"}},{"insert":"\n"}])", true},
        {"element not an object", R"(["a\n"])", false},
        {"insert missing", R"([{"attributes":{}}])", false},
        {"insert a number", R"([{"insert":3}])", false},
        {"insert null", R"([{"insert":null}])", false},
        {"embed of two keys", R"([{"insert":{"image":"x","video":"y"}}])", false},
        {"embed of no key", R"([{"insert":{}}])", false},
        {"attributes a list", R"([{"insert":"a\n","attributes":[]}])", false},
        {"attributes null", R"([{"insert":"a\n","attributes":null}])", false},
        {"a retain", R"([{"retain":3}])", false},
        {"an insert beside a delete", R"([{"insert":"a\n","delete":1}])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonArray json = jsonArray(c.json);
        // Both readers must agree on every row: where tryFromJson() gives no value, fromJson()
        // throws, and what is accepted comes back from toJson() unchanged.
        EXPECT_EQ(DeltaDocument::tryFromJson(json).has_value(), c.readable);
        if (!c.readable)
            EXPECT_THROW(DeltaDocument::fromJson(json), DeltaFormatError);
        else
            EXPECT_EQ(DeltaDocument::fromJson(json).toJson(), json);
    }
}

TEST(DeltaDocument, EmbedsCountOneCharacterAndTheLengthCountsTheFinalBreak)
{
    const DeltaDocument document = DeltaDocument::fromJson(
        jsonArray(R"([{"insert":"ab"},{"insert":{"image":"x"}},{"insert":"cd\n"}])"));
    EXPECT_EQ(document.plainText(), QString("ab") + QChar(0xFFFC) + "cd\n");
    // Two characters for "ab", one for the embed and three for "cd" with its break make 6. The
    // embed is therefore at offset 2 and "c" at 3, which is what the slice from 2 up to but not
    // including 4 returns.
    EXPECT_EQ(document.length(), 6);
    EXPECT_EQ(DeltaDocument::fromJson(jsonArray(R"([{"insert":"\n"}])")).length(), 1);
    // Offsets past the embed land on the same characters in the text and in a slice.
    EXPECT_EQ(
        document.slice(2, 4).toJson(), jsonArray(R"([{"insert":{"image":"x"}},{"insert":"c"}])"));
}

TEST(DeltaDocument, SlicesKeepRunAttributesAndTheLineAttributesOnTheirBreak)
{
    const DeltaDocument document = DeltaDocument::fromJson(jsonArray(R"([
        {"insert":"Grace "},{"insert":"abounds","attributes":{"bold":true}},
        {"insert":"\n","attributes":{"align":"center"}},
        {"insert":"\nNext\n"}])"));
    // "Grace abounds\n" is 0..14: the slice to 14 ends with the centred break.
    EXPECT_EQ(document.slice(0, 14).toJson(), jsonArray(R"([{"insert":"Grace "},
        {"insert":"abounds","attributes":{"bold":true}},
        {"insert":"\n","attributes":{"align":"center"}}])"));
    // "Grace " fills offsets 0 to 5 and "abounds" starts at 6, so 8 and 9 are "ou". The piece cut
    // from the middle of the run keeps its bold.
    EXPECT_EQ(document.slice(8, 10).toJson(),
        jsonArray(R"([{"insert":"ou","attributes":{"bold":true}}])"));
    // The text has 20 characters, so an end of 100 is cut back to the end of the document. Offset
    // 14 is the empty line's break, and starting at 15 leaves it out.
    EXPECT_EQ(document.slice(15, 100).toJson(), jsonArray(R"([{"insert":"Next\n"}])"));
    EXPECT_TRUE(document.slice(4, 4).isEmpty());
}

TEST(DeltaDocument, FormattingSplitsRunsAndLinesCarryTheirAlignment)
{
    DeltaDocument document
        = DeltaDocument::fromJson(jsonArray(R"([{"insert":"one two\nthree\n"}])"));
    // The second argument is a length here, not an end offset as in slice(): 4 and 3 cover offsets
    // 4 to 6, the word "two". The break at 7 stays unformatted and joins the run after it.
    document.formatText(4, 3, {{"italic", true}});
    EXPECT_EQ(document.toJson(), jsonArray(R"([{"insert":"one "},
        {"insert":"two","attributes":{"italic":true}},{"insert":"\nthree\n"}])"));
    // A null value removes the attribute. The three runs then have equal attributes and must merge
    // back into the single insert the test began with.
    document.formatText(4, 3, {{"italic", QJsonValue()}});
    EXPECT_EQ(document.toJson(), jsonArray(R"([{"insert":"one two\nthree\n"}])"));

    // A range inside the second line formats that line's break only.
    document.formatLine(9, 1, {{"align", "right"}});
    // The second line starts at offset 8, so 9 lies inside "three" and the break that takes the
    // alignment is at 13. The first line's break at 7 stays plain.
    EXPECT_EQ(document.toJson(), jsonArray(R"([{"insert":"one two\nthree"},
        {"insert":"\n","attributes":{"align":"right"}}])"));
}

TEST(DeltaDocument, CommonAlignmentAndWholeNoteAlignment)
{
    struct Case {
        const char* name;
        const char* json;
        std::optional<QString> expected;
    };
    // Only breaks carry alignment, so text and embeds have no say. Breaks that disagree give no
    // value, while a missing align, or no break at all, counts as left.
    const Case cases[] = {
        {"all centred", R"([{"insert":"a"},{"insert":"\n","attributes":{"align":"center"}},
            {"insert":"b"},{"insert":"\n","attributes":{"align":"center"}}])",
            "center"},
        {"one line right", R"([{"insert":"a"},{"insert":"\n","attributes":{"align":"center"}},
            {"insert":"b"},{"insert":"\n","attributes":{"align":"right"}}])",
            std::nullopt},
        {"a break without align is left", R"([{"insert":"a\n"}])", "left"},
        {"only a break", R"([{"insert":"\n"}])", "left"},
        {"no break at all", R"([{"insert":"a"}])", "left"},
        {"embeds are passed over",
            R"([{"insert":{"image":"x"}},{"insert":"\n","attributes":{"align":"right"}}])",
            "right"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(richtext::commonAlignment(jsonArray(c.json)), c.expected);
    }

    // Takes the row with one centred and one right-aligned line by its index, so reordering the
    // table changes what this part starts from.
    DeltaDocument mixed = DeltaDocument::fromJson(jsonArray(cases[1].json));
    richtext::alignWholeDocument(mixed, "right");
    EXPECT_EQ(richtext::commonAlignment(mixed.toJson()), "right");
    EXPECT_EQ(mixed.plainText(), "a\nb\n");

    DeltaDocument bare = DeltaDocument::fromJson(jsonArray(R"([{"insert":"\n"}])"));
    // A document holding nothing but its break is left as it was, without an align attribute.
    richtext::alignWholeDocument(bare, "center");
    EXPECT_EQ(bare.toJson(), jsonArray(R"([{"insert":"\n"}])"));
}

TEST(DeltaDocument, DeepEqualityComparesMembersNotOrderOfWriting)
{
    EXPECT_TRUE(richtext::deltaEquals(
        jsonArray(R"([{"insert":"a","attributes":{"bold":true,"italic":true}}])"),
        jsonArray(R"([{"attributes":{"italic":true,"bold":true},"insert":"a"}])")));
    // Key order inside an object does not matter, but an attribute set to false is not the same as
    // one left out, and an extra operation makes the documents differ.
    EXPECT_FALSE(richtext::deltaEquals(jsonArray(R"([{"insert":"a","attributes":{"bold":true}}])"),
        jsonArray(R"([{"insert":"a","attributes":{"bold":true,"italic":false}}])")));
    EXPECT_FALSE(richtext::deltaEquals(
        jsonArray(R"([{"insert":"a"}])"), jsonArray(R"([{"insert":"a"},{"insert":"\n"}])")));
}

TEST(DocumentController, NotifiesDocumentAndSelectionChanges)
{
    richtext::DocumentController controller(
        DeltaDocument::fromJson(jsonArray(R"([{"insert":"abc\n"}])")));
    int documentChanges = 0;
    int selectionChanges = 0;
    QObject::connect(
        &controller, &richtext::DocumentController::documentChanged, [&] { ++documentChanges; });
    QObject::connect(
        &controller, &richtext::DocumentController::selectionChanged, [&] { ++selectionChanges; });
    controller.setCursor(2);
    // Setting the cursor where it already stands must not signal again, so the count stays at 1.
    controller.setCursor(2);
    EXPECT_EQ(selectionChanges, 1);
    controller.formatLine(0, 3, {{"align", "center"}});
    EXPECT_EQ(documentChanges, 1);
    // A shorter document pulls the cursor back inside it.
    controller.setDocument(DeltaDocument::fromJson(jsonArray(R"([{"insert":"\n"}])")));
    // The new document is one break long, so the cursor at 2 moves to 0, in front of that break.
    // The move is signalled, and a total of 2 also shows that formatting the line sent no
    // selection change.
    EXPECT_EQ(controller.selectionBase(), 0);
    EXPECT_EQ(selectionChanges, 2);
}
