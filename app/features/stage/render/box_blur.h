#pragma once

class QImage;

// Gaussian blur approximated by three box passes (each pass a running sum, so the cost does not
// grow with sigma). Sigma is in pixels of the image. Pixels beyond the edges repeat the edge
// pixel, so a blurred picture keeps solid edges instead of fading to transparent.
namespace BoxBlur {

// Format_Alpha8 only (masks of text shadows).
void blurAlpha8(QImage& image, double sigma);
// Format_ARGB32_Premultiplied, Format_RGB32 or Format_RGBA8888_Premultiplied: all four bytes of
// every pixel are blurred alike.
void blurPixels(QImage& image, double sigma);

// The three box widths (odd) whose succession approximates a Gaussian of that sigma.
void boxSizes(double sigma, int (&sizes)[3]);

} // namespace BoxBlur
