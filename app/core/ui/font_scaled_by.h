#pragma once

#include <QFont>
#include <algorithm>
#include <cmath>

// The font `factor` times as large, in the unit it is sized in. The fonts of the text styles are
// sized in pixels, where the point size reads -1: scaling that would ask Qt for a negative size
// (and leave the font as it was).
inline QFont fontScaledBy(QFont font, double factor)
{
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * factor))));
    else if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    if (font.letterSpacingType() == QFont::AbsoluteSpacing && font.letterSpacing() != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, font.letterSpacing() * factor);
    return font;
}
