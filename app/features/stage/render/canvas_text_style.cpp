/*
 * Turns text style values into a QFont. canvasFont handles size, weight and hinting, choosing
 * pixel or point sizes so that fractions survive; CanvasTextStyle::font adds underline and letter
 * spacing on top. The with methods each return a changed copy and leave the original as it is.
 */
#include "features/stage/render/canvas_text_style.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {

// The resolution Qt resolves point sizes against when a font has no paint device of its own;
// QImage uses the same one for its default dots per metre.
double defaultDpi()
{
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        return 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return std::round(screen->logicalDotsPerInchY());
    // Reached only when there is no primary screen.
    return 100;
}

} // namespace

QFont canvasFont(const QString& family, double pixelSize, int weight, bool italic)
{
    QFont font(family);
    const double size = std::max(pixelSize, 0.5);
    // QFont takes pixel sizes as integers only, so 13.5 at 96 dpi is set as 13.5 × 72 / 96 =
    // 10.125 points. The lower limit of 0.5 above keeps zero and negative sizes, which QFont
    // rejects, out of both branches.
    if (std::abs(size - std::round(size)) < 1e-6)
        font.setPixelSize(int(std::round(size)));
    else
        font.setPointSizeF(size * 72.0 / defaultDpi());
    font.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
    font.setItalic(italic);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

QFont CanvasTextStyle::font() const
{
    QFont f = canvasFont(family, fontSize, fontWeight, italic);
    f.setUnderline(underline);
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

CanvasTextStyle CanvasTextStyle::withSize(double size) const
{
    CanvasTextStyle s = *this;
    s.fontSize = size;
    return s;
}

CanvasTextStyle CanvasTextStyle::withColor(QRgb c) const
{
    CanvasTextStyle s = *this;
    s.color = c;
    return s;
}

CanvasTextStyle CanvasTextStyle::withWeight(int weight) const
{
    CanvasTextStyle s = *this;
    s.fontWeight = weight;
    return s;
}

CanvasTextStyle CanvasTextStyle::withItalic(bool on) const
{
    CanvasTextStyle s = *this;
    s.italic = on;
    return s;
}

CanvasTextStyle CanvasTextStyle::withShadows(QList<TextShadow> list) const
{
    CanvasTextStyle s = *this;
    s.shadows = std::move(list);
    return s;
}
