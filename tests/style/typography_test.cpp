/*
 * Checks the text styles against fixed tables, first as plain values and then through the fonts Qt
 * makes from them. The first test reads the fields of a TextStyle, the second follows toFont() and
 * lineHeightPx(), and the last two ask QFontInfo which font was matched. The checks on real faces
 * rely on AppFonts::ensureLoaded(), which the third test calls before it looks one up.
 */
#include "core/style/app_colors.h"
#include "core/style/app_fonts.h"
#include "core/style/app_typography.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <gtest/gtest.h>

using namespace AppTypography;

TEST(AppTypography, StylesAndTheirDefaults)
{
    struct Row {
        const char* name;
        TextStyle style;
        const char* family;
        double size;
        int weight;
        // An empty height or color is an expectation too: an empty optional equals only another
        // empty one, so a row with {} fails once the style sets a value.
        std::optional<double> height;
        std::optional<QRgb> color;
    };
    const QRgb c = AppColors::sky;
    const Row rows[] = {
        {"caption", caption(), kNunito, 12, 400, {}, {}},
        {"caption with arguments", caption({.fontSize = 13, .fontWeight = 600, .color = c}),
            kNunito, 13, 600, {}, c},
        {"body", body(), kNunito, 16, 400, {}, {}},
        {"body with height", body({.fontSize = 14, .height = 1.2}), kNunito, 14, 400, 1.2, {}},
        {"label", label(), kNunito, 14, 500, {}, {}},
        {"heading", heading(16), kBaloo2, 16, 700, {}, {}},
        {"heading semi-bold", heading(40, {.fontWeight = 600, .color = c}), kBaloo2, 40, 600, {},
            c},
        {"appName", appName(), kBaloo2, 32, 800, {}, {}},
        {"verseText", verseText(), kNunito, 14, 400, 1.4, {}},
        {"badge", badge(), kNunito, 11, 700, {}, AppColors::white},
        {"verseReference", verseReference(), kBaloo2, 15, 700, {}, {}},
        {"buttonLabel", buttonLabel(c), kNunito, 12, 700, {}, c},
        {"buttonLabel sized", buttonLabel(c, 15), kNunito, 15, 700, {}, c},
        {"transcript", transcript(c), kNunito, 16, 400, 1.5, c},
        {"formInput", formInput(), kNunito, 13, 400, {}, {}},
        {"displayVerse", displayVerse(c), kNunito, 22, 400, 1.4, c},
        {"displayHeading", displayHeading(c), kBaloo2, 18, 700, {}, c},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.style.family, QLatin1String(row.family)) << row.name;
        EXPECT_DOUBLE_EQ(row.style.fontSize, row.size) << row.name;
        EXPECT_EQ(row.style.fontWeight, row.weight) << row.name;
        EXPECT_EQ(row.style.height, row.height) << row.name;
        EXPECT_EQ(row.style.color, row.color) << row.name;
    }
    // Letter spacing has no column in the table, so a style that sets it and one that does not are
    // checked here.
    EXPECT_EQ(appName().letterSpacing, -0.5);
    EXPECT_FALSE(body().letterSpacing.has_value());
}

TEST(AppTypography, FontCarriesSizeWeightAndScale)
{
    const QFont font = appName().toFont();
    EXPECT_EQ(font.family(), QStringLiteral("Baloo 2"));
    EXPECT_EQ(font.pixelSize(), 32);
    EXPECT_EQ(font.weight(), QFont::ExtraBold);
    EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_DOUBLE_EQ(font.letterSpacing(), -0.5);

    // The scaled size is rounded to whole pixels: 20.8 gives 21, where cutting off the fraction
    // would give 20.
    EXPECT_EQ(body().toFont(1.3).pixelSize(), 21); // 16 × 1.3 = 20.8
    EXPECT_EQ(caption().toFont(0.9).pixelSize(), 11); // 12 × 0.9 = 10.8
    // The line height is the font size times the height factor, here 19.6 pixels; label() has no
    // factor and so no line height.
    EXPECT_DOUBLE_EQ(*verseText().lineHeightPx(), 14 * 1.4);
    EXPECT_FALSE(label().lineHeightPx());
}

TEST(AppFonts, LoadsTheThreeFamiliesOnce)
{
    const AppFonts::LoadResult& first = AppFonts::ensureLoaded();
    EXPECT_TRUE(first.missingFiles.isEmpty()) << first.missingFiles.join(u' ').toStdString();
    for (const char* family : {kNunito, kBaloo2, kInter})
        EXPECT_TRUE(first.families.contains(QLatin1String(family))) << family;
    const int registered = QFontDatabase::families().size();

    const AppFonts::LoadResult& second = AppFonts::ensureLoaded();
    // The same address means the second call hands back the stored result instead of building
    // another.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(QFontDatabase::families().size(), registered);

    // Each weight the styles use resolves to the real face, not a fallback.
    struct Face {
        TextStyle style;
        QFont::Weight weight;
    };
    const Face faces[] = {
        {body(), QFont::Normal},
        {label(), QFont::Medium},
        {body({.fontWeight = 600}), QFont::DemiBold},
        {badge(), QFont::Bold},
        {heading(20), QFont::Bold},
        {heading(20, {.fontWeight = 600}), QFont::DemiBold},
        {appName(), QFont::ExtraBold},
        {AppTypography::label({.fontWeight = 500}).withSize(13), QFont::Medium},
    };
    for (const Face& face : faces) {
        // QFont repeats what was asked for, while QFontInfo reports the font that was matched, so
        // a substituted family or weight shows up here.
        const QFontInfo info(face.style.toFont());
        EXPECT_EQ(info.family(), face.style.family);
        EXPECT_EQ(info.weight(), face.weight) << face.style.family.toStdString();
    }
    // The styles checked above use kNunito or kBaloo2, so the third family is tried by swapping it
    // into body().
    TextStyle inter = body();
    inter.family = QLatin1String(kInter);
    EXPECT_EQ(QFontInfo(inter.toFont()).family(), QStringLiteral("Inter"));
}

TEST(AppFonts, MissingFamilyFallsBackToSansSerif)
{
    TextStyle missing = body();
    missing.family = QStringLiteral("No Such Family Here");
    // A family that is not installed must still give some font, at the 16 pixels of body().
    const QFontInfo info(missing.toFont());
    EXPECT_FALSE(info.family().isEmpty());
    EXPECT_EQ(info.pixelSize(), 16);
}
