/*
 * Pins the light and dark theme records to palette constants, then checks that the dark record
 * carries its colours into the QPalette and the style sheet. Expected values come from AppColors,
 * so editing a palette constant moves both sides together, while assigning a different constant to
 * a role fails here. Translucent roles are expected as withAlpha results, and the app bar as a
 * tint already composited onto the page colour.
 */
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"

#include <gtest/gtest.h>

using namespace AppColors;

TEST(AppTheme, ColourSchemesOfBothThemes)
{
    const AppThemeData light = AppTheme::light();
    const AppThemeData dark = AppTheme::dark();
    // Holds one role with its actual and expected colour in both themes, so a role cannot be added
    // for one theme and forgotten for the other.
    struct Row {
        const char* role;
        QRgb lightValue, darkValue;
        QRgb lightExpected, darkExpected;
    };
    // The initialisers follow the field order: light value, dark value, light expected, dark
    // expected. All four are QRgb, so swapped entries would still compile.
    const Row rows[] = {
        {"primary", light.colors.primary, dark.colors.primary, sky, sky},
        {"primary container", light.colors.primaryContainer, dark.colors.primaryContainer, skyLight,
            slate800},
        {"secondary", light.colors.secondary, dark.colors.secondary, navy, slate700},
        {"on secondary", light.colors.onSecondary, dark.colors.onSecondary, white, slate400},
        {"surface", light.colors.surface, dark.colors.surface, white, slate900},
        {"on surface", light.colors.onSurface, dark.colors.onSurface, slate800, slate200},
        {"surface container", light.colors.surfaceContainer, dark.colors.surfaceContainer, slate50,
            slate800},
        {"outline", light.colors.outline, dark.colors.outline, slate200, slate700},
        {"outline variant", light.colors.outlineVariant, dark.colors.outlineVariant, slate300,
            slate600},
        {"page", light.scaffoldBackground, dark.scaffoldBackground, white, slate900},
        {"app bar", light.appBar.background, dark.appBar.background,
            over(withAlpha(skyLight, 0.18), white), over(withAlpha(sky, 0.18), slate900)},
        {"divider", light.divider.color, dark.divider.color, slate200, slate700},
        {"input outline", light.input.border, dark.input.border, slate300, slate600},
        {"outlined button", light.outlinedButton.foreground, dark.outlinedButton.foreground, sky,
            skyLight},
        {"switch track", light.switchTheme.track, dark.switchTheme.track, slate200, slate700},
        {"slider active ticks", light.slider.activeTickMark, dark.slider.activeTickMark,
            withAlpha(white, 0.7), withAlpha(white, 0.5)},
        {"tooltip", light.tooltip.background, dark.tooltip.background, slate50, slate800},
        {"tooltip shadow", light.tooltip.shadowColor, dark.tooltip.shadowColor,
            withAlpha(black, 0.15), withAlpha(black, 0.5)},
    };
    for (const Row& row : rows) {
        // Both checks print the same role name; the reported expression tells whether the light or
        // the dark value differs.
        EXPECT_EQ(row.lightValue, row.lightExpected) << row.role;
        EXPECT_EQ(row.darkValue, row.darkExpected) << row.role;
    }
    EXPECT_EQ(light.tooltip.text.family, QStringLiteral("Inter"));
    EXPECT_EQ(light.tooltip.waitMs, 400);
    EXPECT_EQ(dark.appBar.titleStyle.color, white);
    EXPECT_EQ(light.appBar.titleStyle.fontSize, 20);
}

TEST(AppTheme, EachCallBuildsAnEqualNewRecord)
{
    // Two separate calls must compare equal by content. The inequality below shows that the
    // comparison does not simply accept everything.
    EXPECT_EQ(AppTheme::light(), AppTheme::light());
    EXPECT_NE(AppTheme::light(), AppTheme::dark());
    EXPECT_FALSE(AppTheme::light().isDark);
    EXPECT_TRUE(AppTheme::dark().isDark);
}

TEST(AppTheme, PaletteAndStyleSheetCarryTheColours)
{
    const AppThemeData dark = AppTheme::dark();
    const QPalette p = dark.palette();
    // rgba() includes the alpha byte, so these lines also require the palette colours to be
    // opaque. Window takes the dark page colour, while Base takes the shade expected for surface
    // containers in the table above.
    EXPECT_EQ(p.color(QPalette::Window).rgba(), slate900);
    EXPECT_EQ(p.color(QPalette::Base).rgba(), slate800);
    EXPECT_EQ(p.color(QPalette::Text).rgba(), slate200);
    EXPECT_EQ(p.color(QPalette::PlaceholderText).rgba(), slate400);
    EXPECT_EQ(p.color(QPalette::Highlight).rgba(), sky);

    const QString sheet = dark.styleSheet();
    EXPECT_TRUE(sheet.contains(QStringLiteral("QPushButton[variant=\"filled\"]")));
    // Qt reads eight-digit hex colours with alpha first, unlike CSS, which puts it last. Here ff
    // is the alpha and 0ea5e9 the colour.
    EXPECT_TRUE(sheet.contains(QStringLiteral("#ff0ea5e9"))); // sky
    // 0.18 × 255 = 45.9, which rounds to 46 = 0x2e.
    EXPECT_TRUE(sheet.contains(QStringLiteral("#2effffff"))); // white at 0.18, filled button side
    // A cheap check for a rule block left open or closed twice. Equal counts do not prove that the
    // nesting is right.
    EXPECT_EQ(sheet.count(u'{'), sheet.count(u'}'));
}
