/*
 * Does the palette's colour arithmetic in floating point and rounds back to whole channels through
 * clampChannel, which keeps results within 0 to 255. The derived colours, such as the confidence
 * gradient, are built from withAlpha and lerp.
 */
#include "core/style/app_colors.h"

#include <cmath>

namespace AppColors {

namespace {

int clampChannel(double v)
{
    // NaN compares false both ways, so it lands on 0 rather than in an undefined conversion.
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<int>(std::lround(v));
}

double clampUnit(double v)
{
    if (!(v > 0.0))
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

} // namespace

QRgb withAlpha(QRgb color, double alpha)
{
    // The unit value is clamped before scaling: 0.35 gives 89.25, stored as 89.
    return qRgba(qRed(color), qGreen(color), qBlue(color), clampChannel(clampUnit(alpha) * 255.0));
}

QRgb lerp(QRgb a, QRgb b, double t)
{
    auto channel = [t](int from, int to) { return clampChannel(from + (to - from) * t); };
    return qRgba(channel(qRed(a), qRed(b)), channel(qGreen(a), qGreen(b)),
        channel(qBlue(a), qBlue(b)), channel(qAlpha(a), qAlpha(b)));
}

QRgb over(QRgb top, QRgb background)
{
    // Only the top colour's alpha counts; the background's is not read.
    const double alpha = qAlpha(top) / 255.0;
    auto channel
        = [alpha](int fg, int bg) { return clampChannel(fg * alpha + bg * (1.0 - alpha)); };
    return qRgb(channel(qRed(top), qRed(background)), channel(qGreen(top), qGreen(background)),
        channel(qBlue(top), qBlue(background)));
}

QRgb dimmed(QRgb color)
{
    return withAlpha(color, 0.35);
}

QRgb subheaderBg(bool isDark)
{
    return isDark ? lerp(slate800, sky, 0.3) : lerp(slate50, skyLight, 0.3);
}

QRgb confidenceGradient(double confidence)
{
    const double c = clampUnit(confidence);
    if (c < 0.3)
        return lerp(redSoft, amberSoft, c / 0.3);
    // Each band stretches its part of c to 0..1: 0.45 gives (0.45 - 0.3) / 0.3 = 0.5, halfway from
    // amberSoft to green, or 134, 198, 103. Neighbouring bands share the colour at their border,
    // so the gradient has no jump.
    if (c < 0.6)
        return lerp(amberSoft, green, (c - 0.3) / 0.3);
    return lerp(green, greenDeep, (c - 0.6) / 0.4);
}

QRgb confidenceGradientText(double confidence, bool isDark)
{
    const QColor base = QColor::fromRgba(confidenceGradient(confidence));
    float h = 0, s = 0, l = 0, a = 0;
    base.getHslF(&h, &s, &l, &a);
    // Hue, saturation and alpha are kept, so the text still matches its gradient colour.
    return QColor::fromHslF(h, s, isDark ? 0.7f : 0.35f, a).rgba();
}

} // namespace AppColors
