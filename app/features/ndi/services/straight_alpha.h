#pragma once

#include <QtGlobal>

// Copies RGBA or BGRA pixels whose colour is premultiplied by alpha (as the capture hands them
// out) into the same order with straight colour (as the NDI runtime reads its frames). Opaque and
// fully transparent pixels are the same in both forms and are copied as they are, so a frame over a
// solid background costs one copy and one look at every alpha.
void copyAsStraightAlpha(const uchar* premultiplied, uchar* straight, qsizetype pixelCount);
