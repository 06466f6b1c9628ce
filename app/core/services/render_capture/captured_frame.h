#pragma once

#include <QByteArray>
#include <QRect>
#include <optional>

// One capture of a surface, the same record for every subscriber: width × height × 4 bytes in
// the order blue, green, red, alpha (the raster engine's premultiplied ARGB32 words on this
// little-endian machine, and NDI's BGRA), colour premultiplied by alpha, rows from top to bottom
// without padding, and how long the two steps of the capture took. Every capture has a buffer of
// its own; subscribers only read it and may keep it (the bytes are implicitly shared, keeping
// costs no copy).
struct CapturedFrame {
    int height = 0;
    QByteArray bgra;
    int toByteDataMs = 0;
    int toImageSyncMs = 0;
    int width = 0;
    // Every frame of the process has a number of its own (from 1, growing); `changedArea` is
    // the part of the picture that may differ from the surface's frame before it, numbered
    // `previousNumber` (0: none), when the capture knows it (empty: the same picture again);
    // otherwise all of it may.
    quint64 number = 0;
    quint64 previousNumber = 0;
    std::optional<QRect> changedArea;
};
