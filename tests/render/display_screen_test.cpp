/*
 * Checks the decisions behind a display screen without painting one: text and frame colours, which
 * content wins, which pictures are needed, where the frame lies and how styles become text styles.
 * It also checks how a note's delta is scaled and turned into a text document. Several tests build
 * up a single input or settings object step by step, so an expectation depends on the assignments
 * before it. Moving or removing a step can change what the later ones prove.
 */
#include "features/stage/render/display_screen.h"
#include "features/stage/render/note_document.h"

#include <QJsonDocument>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

// Leaves bgMode at its default, in which the frame takes its colour from bgColor.
DisplaySettings solid(QRgb color)
{
    DisplaySettings settings;
    settings.bgColor = color;
    return settings;
}

VerseRef verse()
{
    VerseRef ref;
    ref.book = "John";
    ref.chapter = 11;
    ref.verse = 35;
    ref.text = "Jesus wept.";
    return ref;
}

TEST(DisplayScreenColors, TextColoursFollowTheFrameLuminance)
{
    DisplayScreenInput input;
    EXPECT_EQ(DisplayScreen::colorsFor(input, solid(0xFF000000)).primary, 0xFFFFFFFFu);
    // Secondary text is the primary colour made translucent: alpha 0xB3 is about 70 % white on
    // dark, and 0x8A about 54 % black on light.
    EXPECT_EQ(DisplayScreen::colorsFor(input, solid(0xFF000000)).secondary, 0xB3FFFFFFu);
    EXPECT_EQ(DisplayScreen::colorsFor(input, solid(0xFFFFFFFF)).primary, 0xFF000000u);
    EXPECT_EQ(DisplayScreen::colorsFor(input, solid(0xFFFFFFFF)).secondary, 0x8A000000u);
    // sRGB 188 linearises to just above 0.5: light; 187 to just below.
    EXPECT_TRUE(DisplayScreen::colorsFor(input, solid(qRgb(188, 188, 188))).light);
    EXPECT_FALSE(DisplayScreen::colorsFor(input, solid(qRgb(187, 187, 187))).light);
    // Full red linearises to 1 and the other channels to 0, which leaves just the weight of red.
    EXPECT_NEAR(DisplayScreen::relativeLuminance(qRgb(255, 0, 0)), 0.2126, 1e-9);
    EXPECT_NEAR(DisplayScreen::relativeLuminance(0x00FFFFFF), 1.0, 1e-9); // alpha ignored
}

TEST(DisplayScreenColors, TransparencyAndOverrides)
{
    DisplaySettings transparent;
    transparent.bgMode = BackgroundMode::transparent;
    // White on purpose: if the transparent mode still looked at this colour, the text would come
    // out black and the check of the primary colour would fail.
    transparent.bgColor = 0xFFFFFFFF;
    DisplayScreenInput input;
    auto colors = DisplayScreen::colorsFor(input, transparent);
    EXPECT_TRUE(colors.transparent);
    EXPECT_EQ(colors.frame, 0u);
    EXPECT_EQ(colors.primary, 0xFFFFFFFFu); // a transparent frame counts as dark
    // Stops the test here if there is no shadow, since the next line reads the first element.
    ASSERT_EQ(colors.shadows.size(), 1);
    EXPECT_EQ(colors.shadows[0], (TextShadow {0xFF000000, QPointF(0, 2), 8}));

    DisplaySettings video;
    video.bgMode = BackgroundMode::video;
    // Video mode alone keeps the frame opaque. It takes the input's flag as well to make it
    // transparent.
    EXPECT_FALSE(DisplayScreen::colorsFor(input, video).transparent);
    input.transparentOverVideo = true;
    EXPECT_TRUE(DisplayScreen::colorsFor(input, video).transparent);

    // The input's own colour beats the transparent mode, even with transparentOverVideo still set.
    // The frame is then opaque white, so the text turns black and the added shadow goes away.
    input.backgroundColor = 0xFFFFFFFF;
    colors = DisplayScreen::colorsFor(input, transparent);
    EXPECT_FALSE(colors.transparent);
    EXPECT_EQ(colors.frame, 0xFFFFFFFFu);
    EXPECT_EQ(colors.primary, 0xFF000000u);
    EXPECT_TRUE(colors.shadows.isEmpty());
}

// Content is added from the lowest priority to the highest and nothing is taken away, so each step
// shows that the new piece beats the ones already there. Setting the pieces in another order would
// prove less.
TEST(DisplayScreenContent, OnePieceOfContentByPriority)
{
    using C = DisplayScreen::Content;
    DisplayScreenInput input;
    EXPECT_EQ(DisplayScreen::contentOf(input), C::none);
    input.note = NoteDisplay {"note", {}, NoteVerticalAlign::middle, NoteHorizontalAlign::left};
    EXPECT_EQ(DisplayScreen::contentOf(input), C::note);
    input.song = LiveSong {"la", std::nullopt, "middle"};
    EXPECT_EQ(DisplayScreen::contentOf(input), C::song);
    input.verse = verse();
    EXPECT_EQ(DisplayScreen::contentOf(input), C::verse);
    input.word = WordEntry {"grace", std::nullopt, {}, "Dictionary"};
    EXPECT_EQ(DisplayScreen::contentOf(input), C::word);
    StrongsEntry charis;
    charis.id = "G5485";
    charis.lemma = "χάρις";
    input.strongs = StagedStrongs {charis, {"G5485", {}, {}}};
    EXPECT_EQ(DisplayScreen::contentOf(input), C::strongs);
    input.libraryImageUrl = "http://example.org/a.jpg";
    EXPECT_EQ(DisplayScreen::contentOf(input), C::libraryImage);
    // The library picture is still set here. The plain colour takes it out of the running, and the
    // choice falls back to the next in line, the Strong's entry.
    input.backgroundColor = 0xFF000000; // the plain screen wins over the library picture
    EXPECT_EQ(DisplayScreen::contentOf(input), C::strongs);
    input.libraryImageUrl = "";
    input.backgroundColor.reset();
    EXPECT_EQ(DisplayScreen::contentOf(input), C::strongs);
}

TEST(DisplayScreenLayers, PicturesThatTheInputAndSettingsDraw)
{
    DisplaySettings settings;
    settings.bgMode = BackgroundMode::image;
    settings.bgImageUrl = "http://x/bg.png";
    // Set from the start although the mode is image, so the first check also shows that a poster
    // is not listed outside video mode.
    settings.bgVideoPosterPath = "/tmp/poster.png";
    DisplayScreenInput input;
    EXPECT_EQ(DisplayScreen::imageAddresses(input, settings), QStringList {"http://x/bg.png"});
    input.libraryImageUrl = "http://x/lib.png";
    // The library picture replaces the background picture rather than joining it, so only one
    // address is asked for.
    EXPECT_EQ(DisplayScreen::imageAddresses(input, settings), QStringList {"http://x/lib.png"});
    input.libraryImageUrl.reset();
    settings.bgMode = BackgroundMode::video;
    EXPECT_EQ(DisplayScreen::imageAddresses(input, settings), QStringList {"/tmp/poster.png"});
    // A see-through video frame shows no poster, so there is nothing to load.
    input.transparentOverVideo = true;
    EXPECT_TRUE(DisplayScreen::imageAddresses(input, settings).isEmpty());
    // Put back so that the empty list below can only be due to the plain colour.
    input.transparentOverVideo = false;
    input.backgroundColor = 0xFFFFFFFF;
    EXPECT_TRUE(DisplayScreen::imageAddresses(input, settings).isEmpty());
}

TEST(DisplayScreenLayers, FrameKeepsItsMarginAndSixteenByNine)
{
    EXPECT_EQ(
        DisplayScreen::frameRect(QRectF(0, 0, 1920, 1080), false), QRectF(10, 10, 1900, 1060));
    // The 16:9 area is fitted first: 400 wide gives 225 high, starting at (400 − 225) / 2 = 87.5.
    // The margin of 10 then comes off each side, giving top 97.5 and height 225 − 20 = 205. The
    // inner frame is therefore not exactly 16:9 itself.
    EXPECT_EQ(DisplayScreen::frameRect(QRectF(0, 0, 400, 400), true), QRectF(10, 97.5, 380, 205));
    EXPECT_EQ(DisplayScreen::frameRect(QRectF(0, 0, 400, 400), false), QRectF(10, 10, 380, 380));
}

TEST(DisplayScreenStyles, TransparentFramesAddAShadowToStylesWithout)
{
    TextStyleSettings plain = DisplaySettings::builtInReferenceStyle(); // shadow size 0
    EXPECT_TRUE(DisplayScreen::referenceTextStyle(plain, false).shadows.isEmpty());
    EXPECT_EQ(DisplayScreen::referenceTextStyle(plain, true).shadows,
        (QList<TextShadow> {{0xFF000000, QPointF(0, 2), 8}}));
    const TextStyleSettings verse = DisplaySettings::builtInVerseStyle(); // shadow size 2
    // A style that has a shadow keeps its own size of 2 on a transparent frame. The size of 8 is
    // only for styles without one.
    EXPECT_EQ(DisplayScreen::verseTextStyle(verse, true).shadows,
        (QList<TextShadow> {{0xFF000000, QPointF(0, 2), 2}}));
    // The line height belongs to the verse conversion. The reference conversion leaves it unset,
    // even for the same settings.
    EXPECT_EQ(DisplayScreen::verseTextStyle(verse, false).height, 1.25);
    EXPECT_FALSE(DisplayScreen::referenceTextStyle(verse, false).height.has_value());

    TextStyleSettings song = verse;
    song.fontWeight = 600;
    song.underline = true;
    // Song text comes in two weights only: 600 drops to 400, while 800 below becomes 700. The
    // underline setting is ignored.
    EXPECT_EQ(DisplayScreen::songTextStyle(song, false).fontWeight, 400);
    EXPECT_FALSE(DisplayScreen::songTextStyle(song, false).underline);
    song.fontWeight = 800;
    EXPECT_EQ(DisplayScreen::songTextStyle(song, false).fontWeight, 700);
}

TEST(NoteDocument, SizesScaleWithTheFittedSize)
{
    const QJsonArray delta = QJsonDocument::fromJson(R"([
        {"insert": "Big", "attributes": {"size": "24", "bold": true}},
        {"insert": "n", "attributes": {"size": 10}},
        {"insert": "odd", "attributes": {"size": "large"}},
        {"insert": "plain", "attributes": {}},
        {"insert": "\n"}])")
                                 .array();
    // The factor is the fitted size over a base of 16, here 2.5, so 24 becomes 60 and 10 becomes
    // 25.
    const QJsonArray scaled = NoteDocument::scaleSizes(delta, 40 / 16.0);
    EXPECT_EQ(scaled[0].toObject()["attributes"].toObject()["size"], "60");
    EXPECT_EQ(scaled[0].toObject()["attributes"].toObject()["bold"], true);
    // The size went in as a number and comes out as a string, like the others.
    EXPECT_EQ(scaled[1].toObject()["attributes"].toObject()["size"], "25");
    // A size that is not a number can't be scaled and is passed through unchanged.
    EXPECT_EQ(scaled[2].toObject()["attributes"].toObject()["size"], "large");
    // An empty attributes object is dropped instead of being copied.
    EXPECT_FALSE(scaled[3].toObject().contains("attributes"));
}

TEST(NoteDocument, BuildsParagraphsWithTheirAlignmentAndNoTrailingEmptyLine)
{
    const QJsonArray delta = QJsonDocument::fromJson(R"([
        {"insert": "Title"}, {"insert": "\n", "attributes": {"align": "center"}},
        {"insert": "<b>not markup</b>\n"}])")
                                 .array();
    QTextDocument document;
    // The two formats are plain defaults, so the centring checked below can only come from the
    // delta.
    ASSERT_TRUE(NoteDocument::build(document, delta, QTextCharFormat(), QTextBlockFormat()));
    // The text ends in a line break, which would normally open a third, empty block. Only the two
    // paragraphs with text may remain.
    ASSERT_EQ(document.blockCount(), 2);
    EXPECT_EQ(document.firstBlock().text(), "Title");
    EXPECT_EQ(document.firstBlock().blockFormat().alignment(), Qt::AlignHCenter);
    // Inserts are taken as literal text, so tags typed into a note show up as characters.
    EXPECT_EQ(document.lastBlock().text(), "<b>not markup</b>");

    // A separate document, so the failed build doesn't start from the content made above. The
    // array holds numbers where insert objects belong, and build() reports that by returning
    // false.
    QTextDocument broken;
    EXPECT_FALSE(
        NoteDocument::build(broken, QJsonArray {1, 2}, QTextCharFormat(), QTextBlockFormat()));
}

} // namespace
