/*
 * Checks the colour helpers on packed 0xAARRGGBB values: replacing alpha, blending two colours,
 * compositing over a background, and the confidence gradient with its text variant. The tests near
 * the top pin withAlpha and lerp to literal words; later ones use those helpers to build their
 * expected values, so a fault in a helper shows up in several tests at once. Out-of-range and NaN
 * inputs must land on a limit instead of wrapping.
 */
#include "core/style/app_colors.h"

#include <gtest/gtest.h>
#include <limits>

using namespace AppColors;

namespace {

::testing::AssertionResult sameArgb(QRgb actual, QRgb expected)
{
    // Exact match on all four channels. A mismatch is printed in hex, so the differing channel can
    // be read off directly.
    if (actual == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "0x" << QString::number(actual, 16).toStdString()
                                         << " != 0x" << QString::number(expected, 16).toStdString();
}

} // namespace

TEST(AppColors, WithAlphaReplacesAlphaAndClamps)
{
    // 0.5 × 255 = 127.5, which rounds up to 128 = 0x80.
    EXPECT_TRUE(sameArgb(withAlpha(sky, 0.5), 0x800EA5E9));
    EXPECT_TRUE(sameArgb(withAlpha(0x200EA5E9, 1.0), sky));
    EXPECT_TRUE(sameArgb(withAlpha(sky, -1), 0x000EA5E9));
    EXPECT_TRUE(sameArgb(withAlpha(sky, 7), sky));
    // NaN fails every ordered comparison, so a plain clamp could let it through. It has to come
    // out as alpha 0.
    EXPECT_TRUE(sameArgb(withAlpha(sky, std::numeric_limits<double>::quiet_NaN()), 0x000EA5E9));
}

TEST(AppColors, DimmedSetsAlphaRatherThanScalingIt)
{
    EXPECT_EQ(qAlpha(dimmed(sky)), 89); // round(0.35 × 255)
    // The input already has alpha 128. Scaling it would give about 45, so 89 proves that the old
    // alpha is discarded.
    EXPECT_EQ(qAlpha(dimmed(withAlpha(sky, 0.5))), 89);
    EXPECT_EQ(dimmed(sky) & 0x00FFFFFF, sky & 0x00FFFFFF);
}

TEST(AppColors, LerpInterpolatesEveryChannelAndClamps)
{
    EXPECT_TRUE(sameArgb(lerp(black, white, 0), black));
    EXPECT_TRUE(sameArgb(lerp(black, white, 1), white));
    // Alpha is blended like the colours: 255 halves to 0x80, 200 to 0x64, 100 to 0x32 and 30 to
    // 0x0F.
    EXPECT_TRUE(sameArgb(lerp(0x00000000, 0xFFC8641E, 0.5), 0x8064320F));
    // Beyond the ends each channel stops at its range instead of wrapping.
    EXPECT_TRUE(sameArgb(lerp(0xFF808080, white, 2), white));
    // Each colour channel would reach 128 − 2 × 127 = −126 and must stop at 0, while alpha is 255
    // at both ends and stays there.
    EXPECT_TRUE(sameArgb(lerp(0xFF808080, white, -2), 0xFF000000));
}

TEST(AppColors, OverCompositesOntoAnOpaqueBackground)
{
    // Alpha 0.5 is stored as 128/255, so slightly more of the black shows.
    EXPECT_TRUE(sameArgb(over(withAlpha(black, 0.5), white), 0xFF7F7F7F));
    EXPECT_TRUE(sameArgb(over(red, white), red));
    EXPECT_TRUE(sameArgb(over(transparent, slate900), slate900));
    // sky at 0.18 over slate900: the dark app bar.
    EXPECT_TRUE(sameArgb(over(withAlpha(sky, 0.18), slate900), 0xFF0F314C));
}

TEST(AppColors, SubheaderBackgroundMixesTowardsSky)
{
    EXPECT_TRUE(sameArgb(subheaderBg(false), lerp(slate50, skyLight, 0.3)));
    EXPECT_TRUE(sameArgb(subheaderBg(true), lerp(slate800, sky, 0.3)));
    // The literal catches a changed palette constant, which the two comparisons above would
    // silently follow.
    EXPECT_TRUE(sameArgb(subheaderBg(false), 0xFFD3EEFC));
}

TEST(AppColors, ConfidenceGradientStops)
{
    struct Row {
        const char* name;
        double confidence;
        QRgb expected;
    };
    // The stops sit at 0, 0.3, 0.6 and 1.0, so the last segment is wider: 0.45 is halfway through
    // a span of 0.3, and 0.8 is halfway through one of 0.4.
    const Row rows[] = {
        {"zero", 0.0, redSoft},
        {"low third", 0.15, lerp(redSoft, amberSoft, 0.5)},
        {"amber stop", 0.3, amberSoft},
        {"between amber and green", 0.45, lerp(amberSoft, green, 0.5)},
        {"green stop", 0.6, green},
        {"towards deep green", 0.8, lerp(green, greenDeep, 0.5)},
        {"one", 1.0, greenDeep},
        {"below range", -0.4, redSoft},
        {"above range", 3.0, greenDeep},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), redSoft},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(sameArgb(confidenceGradient(row.confidence), row.expected)) << row.name;
}

TEST(AppColors, ConfidenceTextKeepsHueWithFixedLightness)
{
    for (double c : {0.0, 0.3, 0.6, 1.0}) {
        const QColor base = QColor::fromRgba(confidenceGradient(c));
        for (bool dark : {false, true}) {
            const QColor text = QColor::fromRgba(confidenceGradientText(c, dark));
            // The tolerance absorbs the rounding to 8-bit channels when the HSL colour is packed
            // into a QRgb.
            EXPECT_NEAR(text.lightnessF(), dark ? 0.7 : 0.35, 0.01) << c;
            EXPECT_NEAR(text.hslHueF(), base.hslHueF(), 0.01) << c;
            EXPECT_EQ(text.alpha(), 255);
        }
    }
}
