/*
 * Turns named text styles into Qt fonts and builds the program's fixed set of styles. The style
 * functions pass their numbers to one helper, which fills a plain value record, so a theme can
 * copy, compare and adjust it freely. Converting to a font drops the line height and colour, since
 * QFont holds neither; a widget has to apply those itself.
 */
#include "core/style/app_typography.h"

#include "core/style/app_colors.h"

#include <algorithm>
#include <cmath>

QFont TextStyle::toFont(double textScale) const
{
    QFont font(family);
    // Our families are looked up by name; a missing one falls back to the system sans-serif.
    font.setStyleHint(QFont::SansSerif);
    // Qt rejects pixel sizes of zero or less, hence the floor of 1. Size 13 at scale 1.25 is 16.25
    // and rounds to 16.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(fontSize * textScale))));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(fontWeight, 100, 900)));
    font.setItalic(italic);
    // The spacing is stored in unscaled pixels, so it grows with the text: -0.5 at scale 2 becomes
    // -1.
    if (letterSpacing)
        font.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing * textScale);
    return font;
}

// The height is a multiple of the size, so size 14 with height 1.4 gives 19.6 px, left unrounded.
std::optional<double> TextStyle::lineHeightPx(double textScale) const
{
    if (!height)
        return std::nullopt;
    return *height * fontSize * textScale;
}

// Passing none clears the colour, so the text inherits its surroundings again.
TextStyle TextStyle::withColor(std::optional<QRgb> c) const
{
    TextStyle s = *this;
    s.color = c;
    return s;
}

// A set line height follows the new size because it is a multiple; letter spacing stays at its old
// pixel value.
TextStyle TextStyle::withSize(double size) const
{
    TextStyle s = *this;
    s.fontSize = size;
    return s;
}

TextStyle TextStyle::withWeight(int weight) const
{
    TextStyle s = *this;
    s.fontWeight = weight;
    return s;
}

namespace AppTypography {

namespace {

TextStyle make(const char* family, double size, int weight, std::optional<QRgb> color,
    std::optional<double> height = std::nullopt, std::optional<double> letterSpacing = std::nullopt)
{
    TextStyle s;
    s.family = QString::fromLatin1(family);
    s.fontSize = size;
    s.fontWeight = weight;
    s.color = color;
    s.height = height;
    s.letterSpacing = letterSpacing;
    return s;
}

} // namespace

TextStyle caption(const CaptionArgs& a)
{
    return make(kNunito, a.fontSize, a.fontWeight, a.color);
}

TextStyle body(const BodyArgs& a)
{
    return make(kNunito, a.fontSize, a.fontWeight, a.color, a.height);
}

TextStyle label(const LabelArgs& a)
{
    return make(kNunito, a.fontSize, a.fontWeight, a.color);
}

TextStyle heading(double fontSize, const HeadingArgs& a)
{
    return make(kBaloo2, fontSize, a.fontWeight, a.color);
}

TextStyle appName(std::optional<QRgb> color)
{
    // The empty braces leave the line height unset so that -0.5 lands in the letter spacing
    // argument.
    return make(kBaloo2, 32, 800, color, {}, -0.5);
}

TextStyle verseText(std::optional<QRgb> color)
{
    return make(kNunito, 14, 400, color, 1.4);
}

TextStyle badge()
{
    return make(kNunito, 11, 700, AppColors::white);
}

TextStyle verseReference()
{
    return make(kBaloo2, 15, 700, std::nullopt);
}

TextStyle buttonLabel(QRgb color, double fontSize)
{
    return make(kNunito, fontSize, 700, color);
}

TextStyle transcript(QRgb color)
{
    return make(kNunito, 16, 400, color, 1.5);
}

TextStyle formInput(std::optional<QRgb> color)
{
    return make(kNunito, 13, 400, color);
}

TextStyle displayVerse(QRgb color)
{
    return make(kNunito, 22, 400, color, 1.4);
}

TextStyle displayHeading(QRgb color)
{
    return make(kBaloo2, 18, 700, color);
}

} // namespace AppTypography
