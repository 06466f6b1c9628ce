#pragma once

#include <QtGlobal>

// Pixel work of the NDI video feeder on four-byte pixels whose fourth byte is the alpha the
// first three are premultiplied with. The three colour bytes and the alpha are treated alike,
// so the functions serve RGBA and BGRA layers unchanged.

// Lays `top` over `bottom` into `dst`, byte by byte:
//   dst = min(255, top + round(bottom × (255 − top alpha) / 255))
// where the division rounds to the nearest integer (a tie cannot occur: 255 is odd). With valid
// premultiplied input the sum never passes 255; the min only keeps a malformed layer (a colour
// byte above its alpha) from wrapping round. The three buffers may not overlap.
void blendPremultipliedOver(
    const uchar* top, const uchar* bottom, uchar* dst, qsizetype pixelCount);

// The alpha of the dim layer: the percentage clamped to 0…100, times 255, divided by 100 and
// rounded down (50 gives 127, 100 gives 255).
uchar dimAlpha(int dimPct);

// Fills a layer with black at the dim alpha: (0, 0, 0, dimAlpha(dimPct)) in every pixel.
void fillDimLayer(uchar* layer, qsizetype pixelCount, int dimPct);
