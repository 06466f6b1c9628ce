/*
 * Renders complete display screens off screen and compares them with named reference pictures,
 * adding exact pixel checks where a colour or transparency must hold by itself. A Picture bundles
 * the input, the settings and the images that the painter may ask for, and render() turns it into
 * one full-size image. Small builders supply the verse, word, Strong's and picture content, so a
 * test changes just the fields it is about. Changing a builder's content changes the pictures of
 * the tests that use it. No image is fetched: addresses are looked up in the Picture's own table.
 */
#include "features/stage/render/display_screen.h"
#include "features/stage/render/word_entry_view.h"
#include "render_test_support.h"

#include <QJsonDocument>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using render_test::matchesReference;

namespace {

// The sampled pixel positions below are worked out for this size, so changing it moves them off
// the spots they are meant to check.
constexpr QSize kSize(1920, 1080);

// Tests fill this by position in the order input, settings, images, so reordering the fields
// breaks their initialisers.
struct Picture {
    DisplayScreenInput input;
    DisplaySettings settings;
    // Keyed by the exact address that the settings or input name. An address without an entry
    // yields a null QImage.
    QHash<QString, QImage> images;
};

// The capture surface's way: straight into a premultiplied RGBA image of the full output size.
QImage render(const Picture& picture)
{
    render_test::ensureFonts();
    QImage image(kSize, QImage::Format_RGBA8888_Premultiplied);
    // A QImage made from a size starts with undefined pixels. The fill also lets tests read alpha
    // 0 where the screen painted nothing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DisplayScreen::paint(painter, QRectF(QPointF(0, 0), QSizeF(kSize)), picture.input,
        picture.settings, [&](const QString& address) { return picture.images.value(address); });
    // Finishes painting before the image is handed back, so no painter is still active on it while
    // the return value is formed.
    painter.end();
    return image;
}

// Turns the frame decoration off and the see-through video option on. The option takes effect only
// in video mode, so a solid or image background is still painted with it set.
DisplayScreenInput capture()
{
    DisplayScreenInput input;
    input.framed = false;
    input.transparentOverVideo = true;
    return input;
}

// Leaving out the end gives a single verse. A range passes its last verse number, as in 3:16 with
// an end of 18, and carries the text of the whole range.
VerseRef verseRef(const QString& book, int chapter, int verse, const QString& text,
    std::optional<int> end = std::nullopt)
{
    VerseRef ref;
    ref.book = book;
    ref.chapter = chapter;
    ref.verse = verse;
    ref.verseEnd = end;
    ref.text = text;
    ref.version = "KJV";
    return ref;
}

const QString kGenesis = "In the beginning God created the heaven and the earth.";
// Holds both things its test looks for: a bracketed word, to be set in italics, and the
// capitalised LORD, to be set in small capitals.
const QString kBrackets
    = "And the LORD God formed man [of] the dust of the ground, and breathed into his nostrils "
      "the breath of life; and man became a living soul.";
// Three verses in one string, each starting with its own number and separated by line breaks. The
// length is the point, as the text has to shrink to fit.
const QString kLong
    = "16 For God so loved the world, that he gave his only begotten Son, that whosoever "
      "believeth in him should not perish, but have everlasting life.\n17 For God sent not his "
      "Son into the world to condemn the world; but that the world through him might be saved.\n"
      "18 He that believeth on him is not condemned: but he that believeth not is condemned "
      "already, because he hath not believed in the name of the only begotten Son of God.";

// The amount of text matters here: the paging test expects this entry to fill exactly three pages.
// Adding or trimming senses, examples or synonyms can change that count as well as the reference
// pictures.
WordEntry graceWord()
{
    WordEntry entry;
    entry.word = "grace";
    entry.phonetic = "/ɡreɪs/";
    entry.source = "Free Dictionary";
    const char* senses[] = {"simple elegance or refinement of movement",
        "courteous goodwill, especially shown to those who have no claim on it",
        "an attractively charming quality or manner", "a period officially allowed for payment",
        "(in Christian belief) the free and unmerited favour of God, as manifested in the "
        "salvation of sinners and the bestowal of blessings",
        "a short prayer of thanks said before or after a meal"};
    WordMeaning noun {"noun", {}, {"she moved with an unstudied grace"}, {}, {}};
    // Gives the six senses the same quoted example, so each takes up room for a definition and an
    // example.
    for (const char* sense : senses)
        noun.definitions.append(WordDefinition {sense, {"an example of the word in use, quoted"}});
    noun.synonyms = {"elegance", "poise", "finesse", "polish", "refinement", "goodwill", "favour"};
    noun.antonyms = {"inelegance", "clumsiness"};
    WordMeaning verb {"verb", {}, {}, {"adorn", "favour"}, {}};
    verb.definitions.append(
        WordDefinition {"do honour or credit to someone or something by one's presence", {}});
    verb.definitions.append(WordDefinition {
        "be an attractive presence in or on; adorn", {"the table was graced by flowers"}});
    WordMeaning adjective {"adjective", {}, {}, {}, {}};
    adjective.definitions.append(
        WordDefinition {"(in music) ornamental, added as an embellishment; "
                        "a grace note played quickly before the main note",
            {"the melody was decorated with grace notes"}});
    adjective.definitions.append(
        WordDefinition {"(of a period) allowed as a courtesy beyond the due "
                        "date, before a penalty applies",
            {"a grace period of thirty days"}});
    // The list takes copies, so the three meanings must be complete by now. A later change to
    // noun, verb or adjective would not reach the entry.
    entry.meanings = {noun, verb, adjective};
    return entry;
}

StagedStrongs stagedAgapao()
{
    StrongsEntry entry;
    entry.id = "G25";
    entry.lemma = "ἀγαπάω";
    entry.transliteration = "agapáō";
    entry.pronunciation = "ag-ap-ah'-o";
    entry.partsOfSpeech = "Verb";
    entry.definition = "to love (in a social or moral sense), to welcome, to entertain, to be "
                       "fond of, to love dearly";
    // Lists nested two deep, so the picture covers inner items as well as outer ones.
    entry.extendedDefinitionHtml
        = "<ol><li>of persons<ol><li>to welcome, to entertain, to be fond of, to love "
          "dearly</li></ol></li><li>of things<ol><li>to be well pleased, to be contented at or "
          "with a thing</li></ol></li></ol>";
    entry.kjvUsage = "love (135x), beloved (7x)";
    // The sum of the two counts in the usage text above: 135 + 7 = 142.
    entry.usageTotalCount = 142;
    // The second part repeats the entry's id and adds where the word was staged from: the passage
    // and the English word there.
    return {entry, {"G25", QString("John 3:16"), QString("loved")}};
}

// A picture with four coloured quarters and a white cross, taller than wide.
QImage portraitPicture()
{
    // At 2:3 against the output's 16:9, showing the whole picture and covering the whole area
    // cannot give the same result.
    QImage image(600, 900, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.fillRect(0, 0, 300, 450, QColor(0x1e, 0x88, 0xe5));
    p.fillRect(300, 0, 300, 450, QColor(0x43, 0xa0, 0x47));
    p.fillRect(0, 450, 300, 450, QColor(0xfb, 0x8c, 0x00));
    p.fillRect(300, 450, 300, 450, QColor(0x8e, 0x24, 0xaa));
    // The bars are painted after the quarters so that they lie on top. They span x 280 to 319 and
    // y 430 to 469, centred on 300 and 450, which makes the picture's centre white.
    p.fillRect(280, 0, 40, 900, Qt::white);
    p.fillRect(0, 430, 600, 40, Qt::white);
    return image;
}

TEST(DisplayScreenPictures, VerseOnSolidBlack)
{
    Picture picture {capture(), DisplaySettings {}, {}};
    picture.input.verse = verseRef("Genesis", 1, 1, kGenesis);
    EXPECT_TRUE(matchesReference(render(picture), "verse-on-black"));
}

TEST(DisplayScreenPictures, WordOnWhiteTurnsDark)
{
    Picture picture {capture(), DisplaySettings {}, {}};
    // This colour belongs to the input and takes precedence over the background in the settings,
    // which stay at their defaults.
    picture.input.backgroundColor = 0xFFFFFFFF;
    picture.input.word = graceWord();
    const QImage image = render(picture);
    // Sampled near the top edge at mid-width, to pin the frame colour exactly and apart from the
    // picture comparison.
    EXPECT_EQ(image.pixelColor(960, 30).rgba(), 0xFFFFFFFFu);
    EXPECT_TRUE(matchesReference(image, "word-on-white"));
}

TEST(DisplayScreenPictures, VerseOnTransparentGetsAShadow)
{
    Picture picture {capture(), DisplaySettings {}, {}};
    picture.settings.bgMode = BackgroundMode::transparent;
    // Switches off the style's own shadow, so the one in the picture can come only from the
    // transparent background.
    picture.settings.verse.shadowSize = 0;
    picture.input.verse = verseRef("Genesis", 1, 1, kGenesis);
    const QImage image = render(picture);
    EXPECT_EQ(qAlpha(image.pixel(40, 40)), 0); // nothing but the text and its shadow
    EXPECT_TRUE(matchesReference(image, "verse-transparent"));
}

TEST(DisplayScreenPictures, BracketsItalicAndLordInSmallCapitals)
{
    Picture picture {capture(), DisplaySettings {}, {}};
    picture.input.verse = verseRef("Genesis", 2, 7, kBrackets);
    EXPECT_TRUE(matchesReference(render(picture), "verse-italics-small-caps"));
}

TEST(DisplayScreenPictures, LongRangeAutoFits)
{
    Picture picture {capture(), DisplaySettings {}, {}};
    // The last argument makes this the range 3:16 to 18, matching the three verses in the text.
    picture.input.verse = verseRef("John", 3, 16, kLong, 18);
    EXPECT_TRUE(matchesReference(render(picture), "verse-long-auto-fit"));
}

TEST(DisplayScreenPictures, WordEntrySecondPageOfThree)
{
    Picture picture {capture(), DisplaySettings {}, {}};
    picture.input.word = graceWord();
    // Pages count from zero, so 1 selects the second page, while the reference name counts from
    // one.
    picture.input.wordPage = 1;
    // An assertion rather than an expectation: with another page count, the picture of page two
    // would be compared for nothing.
    ASSERT_EQ(WordEntryView::pageCount(graceWord(), CanvasTextContext {}), 3);
    EXPECT_TRUE(matchesReference(render(picture), "word-page-2"));
}

TEST(DisplayScreenPictures, StrongsEntry)
{
    Picture picture {capture(), DisplaySettings {}, {}};
    picture.settings.bgColor = 0xFF0F172A;
    picture.input.strongs = stagedAgapao();
    EXPECT_TRUE(matchesReference(render(picture), "strongs"));
}

TEST(DisplayScreenPictures, SongChunkInEachPlacement)
{
    // The same string selects the placement and completes the reference name, as in
    // "song-lowerThirds". A mismatch doesn't stop the loop, and the streamed value tells which
    // placement failed.
    for (const char* alignment : {"top", "middle", "lowerThirds", "fill"}) {
        Picture picture {capture(), DisplaySettings {}, {}};
        picture.settings.bgColor = 0xFF1E3A8A;
        picture.input.song
            = LiveSong {"Amazing grace! How sweet the sound\nThat saved a wretch like me!",
                QString("Amazing Grace"), alignment};
        EXPECT_TRUE(matchesReference(render(picture), QString("song-") + alignment)) << alignment;
    }
}

TEST(DisplayScreenPictures, NoteBlock)
{
    Picture picture {capture(), DisplaySettings {}, {}};
    picture.settings.bgColor = 0xFF334155;
    // Paragraph formatting sits on the line break that ends the paragraph, so the centring on the
    // first "\n" applies to "Three things" and not to the text after it.
    const QJsonArray delta = QJsonDocument::fromJson(R"([
        {"insert": "Three things", "attributes": {"bold": true, "size": "24"}},
        {"insert": "\n", "attributes": {"align": "center"}},
        {"insert": "Faith, "}, {"insert": "hope", "attributes": {"italic": true}},
        {"insert": " and love abide; the greatest of these is love.\n"}])")
                                 .array();
    // Carries the words twice, as plain text and as the formatted delta, and the two must be kept
    // in step. The block as a whole is left-aligned, while the title is centred by its own
    // attribute.
    picture.input.note
        = NoteDisplay {"Three things\nFaith, hope and love abide; the greatest of these is love.",
            delta, NoteVerticalAlign::middle, NoteHorizontalAlign::left};
    EXPECT_TRUE(matchesReference(render(picture), "note"));
}

TEST(DisplayScreenPictures, ImageBackgroundFitAndFill)
{
    for (BgFitMode fit : {BgFitMode::fit, BgFitMode::fill}) {
        // The table's key must equal bgImageUrl below. Otherwise the lookup returns a null image
        // and there is no background picture to place.
        Picture picture {
            capture(), DisplaySettings {}, {{"https://img/bg.png", portraitPicture()}}};
        picture.settings.bgMode = BackgroundMode::image;
        picture.settings.bgImageUrl = "https://img/bg.png";
        picture.settings.bgFitMode = fit;
        picture.input.verse
            = verseRef("Psalms", 23, 1, "The LORD [is] my shepherd; I shall not want.");
        const QString name = fit == BgFitMode::fit ? "image-fit" : "image-fill";
        EXPECT_TRUE(matchesReference(render(picture), name));
    }
}

TEST(DisplayScreenPictures, VideoPosterDimmed)
{
    QImage poster(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    // One flat colour, so that a sample taken anywhere on the poster gives the same value however
    // it is scaled.
    poster.fill(QColor(200, 120, 40));
    // Starts from a plain input rather than capture(), because capture() makes the frame
    // transparent over video and the poster would not be drawn.
    Picture picture {DisplayScreenInput {}, DisplaySettings {}, {{"/videos/poster.png", poster}}};
    picture.input.framed = false;
    picture.settings.bgMode = BackgroundMode::video;
    picture.settings.bgVideoPath = "/videos/clip.mp4";
    picture.settings.bgVideoPosterPath = "/videos/poster.png";
    picture.settings.bgVideoDimPct = 35;
    const QImage image = render(picture);
    // 65 % of the poster's colour remains.
    const QColor dimmed = image.pixelColor(100, 100);
    // With 35 % dimming, 200 × 0.65 = 130, 120 × 0.65 = 78 and 40 × 0.65 = 26. The tolerance of 2
    // leaves room for rounding.
    EXPECT_NEAR(dimmed.red(), 130, 2);
    EXPECT_NEAR(dimmed.green(), 78, 2);
    EXPECT_NEAR(dimmed.blue(), 26, 2);
    EXPECT_TRUE(matchesReference(image, "video-poster-dimmed"));

    // Over video for the outputs the frame stays transparent and shows no poster.
    picture.input.transparentOverVideo = true;
    EXPECT_EQ(qAlpha(render(picture).pixel(100, 100)), 0);
}

TEST(DisplayScreenPictures, PlaceholderAndLibraryPicture)
{
    Picture monitor {
        DisplayScreenInput {}, DisplaySettings {}, {{"https://lib/a.png", portraitPicture()}}};
    monitor.input.placeholder = "Select a verse, word, or song to preview";
    monitor.input.showPlaceholder = true;
    monitor.input.framed = true;
    QImage small(480, 360, QImage::Format_RGBA8888_Premultiplied);
    small.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read below.
        QPainter painter(&small);
        // Paints directly instead of through render(), as the area is not the output size. The
        // lookup can be empty because this input names no picture yet.
        DisplayScreen::paint(painter, QRectF(0, 0, 480, 360), monitor.input, monitor.settings, {});
    }
    // 16:9 inside 480 × 360: rows above the frame stay clear.
    EXPECT_EQ(qAlpha(small.pixel(240, 40)), 0);
    // The 16:9 area is 270 rows high and starts at row 45. With the 10 pixel margin the frame
    // starts at row 55, so row 40 is above it and row 80 is inside, on the default black.
    EXPECT_EQ(small.pixelColor(240, 80).rgba(), 0xFF000000u);

    // A library picture hides the verse.
    monitor.input.libraryImageUrl = "https://lib/a.png";
    monitor.input.verse = verseRef("Genesis", 1, 1, kGenesis);
    // Goes back to an unframed screen, since render() paints the full output size again.
    monitor.input.framed = false;
    const QImage image = render(monitor);
    EXPECT_EQ(image.pixelColor(960, 540).rgba(), 0xFFFFFFFFu); // the picture's cross
}

} // namespace
