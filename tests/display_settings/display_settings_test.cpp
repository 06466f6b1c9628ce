/*
 * Checks how DisplaySettings is read from JSON, written back and compared, and how a text style is
 * prepared for drawing. Two input shapes are covered: a flat one, where a single set of text
 * members serves both the verse and the reference line, and the current one, with nested verse and
 * reference objects. The two have different defaults and size rules, so the expected values depend
 * on the shape. Writing produces the current shape, which must read back to an equal object.
 */
#include "features/display_settings/models/display_settings.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

// Fills in what the expected styles here share: the Inter family, no italics and middle vertical
// alignment.
TextStyleSettings style(quint32 color, int weight, bool underline, TextAlign align, double size,
    quint32 shadowColor, double shadowSize)
{
    return {color, QStringLiteral("Inter"), weight, false, underline, align,
        VerseVerticalAlign::middle, size, shadowColor, shadowSize};
}

} // namespace

TEST(DisplaySettings, AnEmptyObjectIsTheFlatFormWithItsDefaults)
{
    const DisplaySettings settings = DisplaySettings::fromJson({});
    EXPECT_EQ(settings.bgMode, BackgroundMode::solid);
    EXPECT_EQ(settings.bgColor, 0xFF000000u);
    EXPECT_EQ(settings.bgVideoDimPct, 35);
    EXPECT_EQ(settings.bgFitMode, BgFitMode::fill);
    EXPECT_EQ(settings.verse, style(0xFFFFFFFF, 400, false, TextAlign::center, 120, 0xB3000000, 0));
    EXPECT_EQ(settings.reference,
        style(0xFF7DD3FC, 300, false, TextAlign::center, 120 * 0.56, 0xB3000000, 0));
    EXPECT_DOUBLE_EQ(settings.reference.size, 67.2);
    EXPECT_TRUE(settings.showKjvItalics);
}

TEST(DisplaySettings, TheFlatFormsReferenceIsOneWeightLighterAndAtMostNormal)
{
    // The expected weight is the verse's less 100, held between 100 and 400: 500 gives 400, 900
    // would give 800 and is cut to 400, and 100 stays at 100.
    const std::pair<int, int> cases[]
        = {{400, 300}, {500, 400}, {700, 400}, {900, 400}, {100, 100}, {300, 200}};
    for (const auto& [weight, expected] : cases) {
        const DisplaySettings settings
            = DisplaySettings::fromJson(QJsonObject {{"fontWeight", weight}});
        EXPECT_EQ(settings.verse.fontWeight, weight);
        EXPECT_EQ(settings.reference.fontWeight, expected) << weight;
    }
}

TEST(DisplaySettings, TheFlatFormKeepsOneSetOfTextSettingsForBothLines)
{
    const DisplaySettings settings = DisplaySettings::fromJson(expectJsonObject(R"({
        "fontFamily": "Baloo 2", "verseSize": 100, "italic": true, "underline": true,
        "textAlign": "left", "shadowColor": 4278190080, "shadowSize": 3,
        "verseTextColor": 4294901760, "verseRefColor": 4278255360, "showKjvItalics": false})"));
    EXPECT_EQ(settings.verse.fontFamily, QStringLiteral("Baloo 2"));
    EXPECT_EQ(settings.reference.fontFamily, QStringLiteral("Baloo 2"));
    // JSON has no hex numbers, so the colours are given in decimal: 4294901760 is 0xFFFF0000 and
    // 4278255360 is 0xFF00FF00.
    EXPECT_EQ(settings.verse.color, 0xFFFF0000u);
    EXPECT_EQ(settings.reference.color, 0xFF00FF00u);
    EXPECT_TRUE(settings.reference.italic && settings.reference.underline);
    EXPECT_EQ(settings.reference.textAlign, TextAlign::left);
    // The flat form stores the verse size alone and the reference takes 0.56 of it, so 100 gives
    // 56.
    EXPECT_DOUBLE_EQ(settings.reference.size, 56);
    EXPECT_EQ(settings.reference.shadowColor, 0xFF000000u);
    EXPECT_TRUE(settings.showKjvItalics); // not read from a flat value
}

TEST(DisplaySettings, TheCurrentForm)
{
    const DisplaySettings settings = DisplaySettings::fromJson(expectJsonObject(R"({
        "bgMode": "video", "bgVideoPath": "/media/a.mp4", "bgVideoDimPct": 50.0, "bgFitMode": "fit",
        "verse": {"size": 90, "textAlign": "start", "verticalAlign": "top", "fontWeight": 650.7},
        "showKjvItalics": false})"));
    EXPECT_EQ(settings.bgMode, BackgroundMode::video);
    EXPECT_EQ(settings.bgVideoPath, QStringLiteral("/media/a.mp4"));
    EXPECT_EQ(settings.bgVideoDimPct, 50);
    EXPECT_EQ(settings.bgFitMode, BgFitMode::fit);
    EXPECT_EQ(settings.verse.textAlign, TextAlign::center); // "start" is no name of ours
    EXPECT_EQ(settings.verse.verticalAlign, VerseVerticalAlign::top);
    // The fraction is cut off; rounding would give 651.
    EXPECT_EQ(settings.verse.fontWeight, 650);
    EXPECT_EQ(settings.verse.color, 0xFFFFFFFFu); // the per-member default
    // With no reference object the fixed fallback applies. Its size of 80 does not follow the
    // verse, where the flat form's rule would turn 90 into 50.4.
    EXPECT_EQ(settings.reference, DisplaySettings::fallbackReferenceStyle());
    EXPECT_EQ(
        settings.reference, style(0xFF7DD3FC, 300, false, TextAlign::center, 80, 0xB3000000, 0));
    EXPECT_FALSE(settings.showKjvItalics);
}

TEST(DisplaySettings, ColoursAreTheLow32Bits)
{
    EXPECT_EQ(DisplaySettings::fromJson(expectJsonObject(R"({"bgColor": 4278190080})")).bgColor,
        0xFF000000u);
    // 4294967296 is 2 to the power 32, so its low 32 bits are all zero.
    EXPECT_EQ(
        DisplaySettings::fromJson(expectJsonObject(R"({"bgColor": 4294967296})")).bgColor, 0u);
    EXPECT_EQ(
        DisplaySettings::fromJson(expectJsonObject(R"({"bgColor": -1})")).bgColor, 0xFFFFFFFFu);
    const QJsonObject written = DisplaySettings().toJson().toJsonValue().toObject();
    // Colours are written as unsigned values; read as a signed 32-bit number the same bits would
    // be -16777216.
    EXPECT_EQ(written.value("bgColor").toInteger(), 4278190080LL);
}

TEST(DisplaySettings, WritesTheCurrentFormInFieldOrderAndReadsItBack)
{
    const DisplaySettings plain;
    // Order is checked on the text because QJsonObject sorts its keys. The default verse weight
    // written here is 700, while an empty flat object reads as 400, so a default object and
    // fromJson({}) differ.
    const QByteArray text = plain.toJson().toJson();
    EXPECT_TRUE(text.startsWith(
        R"({"bgMode":"solid","bgColor":4278190080,"bgVideoDimPct":35,"bgFitMode":"fill","verse":{"color":4294967295,"fontFamily":"Inter","fontWeight":700,)"))
        << text.constData();
    EXPECT_TRUE(text.endsWith(R"("showKjvItalics":true})")) << text.constData();
    EXPECT_FALSE(text.contains("bgImageUrl"));
    EXPECT_EQ(DisplaySettings::fromJson(plain.toJson().toJsonValue().toObject()), plain);

    const DisplaySettings full = plain.copyWith({.bgMode = BackgroundMode::image,
        .bgImageUrl = QStringLiteral("https://example.org/bg.jpg"),
        .bgVideoPath = QStringLiteral("/v.mp4"),
        .bgVideoPosterPath = QStringLiteral("/v.jpg"),
        .verse = plain.verse.copyWith({.italic = true, .size = 96.5}),
        .showKjvItalics = false});
    const DisplaySettings back = DisplaySettings::fromJson(full.toJson().toJsonValue().toObject());
    EXPECT_EQ(back, full);
    EXPECT_EQ(qHash(back), qHash(full));
    EXPECT_NE(back, plain);
    EXPECT_EQ(full.copyWith({}).bgImageUrl, full.bgImageUrl); // a missing change keeps the text
}

TEST(DisplaySettings, MembersOfTheWrongKindFailButNamesNever)
{
    // The showKjvItalics case needs the verse object beside it, because the flat form does not
    // read that member and would let the wrong type through.
    const char* failing[] = {
        R"({"bgColor": "black"})",
        R"({"bgVideoDimPct": true})",
        R"({"bgImageUrl": 5})",
        R"({"bgVideoPath": {}})",
        R"({"bgVideoPosterPath": []})",
        R"({"fontFamily": 1})",
        R"({"italic": "yes"})",
        R"({"verseSize": "big"})",
        R"({"verse": {"size": "big"}})",
        R"({"verse": {"underline": 1}})",
        R"({"verse": {}, "showKjvItalics": "no"})",
        R"({"verse": {}, "reference": {"color": "red"}})",
    };
    for (const char* json : failing)
        EXPECT_THROW(
            DisplaySettings::fromJson(expectJsonObject(json)), DisplaySettingsFormatException)
            << json;

    // A name of the wrong kind falls back to its default, and so does a reference that is not an
    // object.
    const DisplaySettings names = DisplaySettings::fromJson(expectJsonObject(
        R"({"bgMode": 3, "bgFitMode": null, "textAlign": [], "verse": {"verticalAlign": {}}, "reference": 7})"));
    EXPECT_EQ(names.bgMode, BackgroundMode::solid);
    EXPECT_EQ(names.verse.verticalAlign, VerseVerticalAlign::middle);
    EXPECT_EQ(names.reference, DisplaySettings::fallbackReferenceStyle());
}

TEST(TextStyleSettings, WeightsAndShadowsForDrawing)
{
    // Of these, 100, 700 and 900 pass through. The others become 400 and are not moved to the
    // nearest weight: 0 does not become 100, nor 1000 become 900.
    const std::pair<int, int> weights[]
        = {{100, 100}, {700, 700}, {900, 900}, {450, 400}, {0, 400}, {1000, 400}};
    for (const auto& [weight, expected] : weights)
        EXPECT_EQ(TextStyleSettings {}.copyWith({.fontWeight = weight}).fontWeightValue(), expected)
            << weight;

    EXPECT_TRUE(TextStyleSettings {}.textShadows().empty());
    const auto shadows
        = TextStyleSettings {}.copyWith({.shadowColor = 0xFF112233, .shadowSize = 4}).textShadows();
    ASSERT_EQ(shadows.size(), 1u);
    EXPECT_EQ(shadows[0], (TextShadow {0xFF112233, QPointF(0, 2), 4}));
}
