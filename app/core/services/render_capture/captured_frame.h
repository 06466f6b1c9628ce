#pragma once

#include <QByteArray>
#include <QRect>
#include <optional>

// One capture of a surface, the same record for every subscriber: width × height × 4 bytes of
// RGBA, colour premultiplied by alpha, rows from top to bottom without padding, and how long the
// two steps of the capture took. Every capture has a buffer of its own; subscribers only read it
// and may keep it (the bytes are implicitly shared, keeping costs no copy).
struct CapturedFrame {
    int height = 0;
    QByteArray rgba;
    int toByteDataMs = 0;
    int toImageSyncMs = 0;
    int width = 0;
    // The surface's frames are numbered one after the other from 1; `changedArea` is the part
    // of the picture that may differ from the frame numbered one less, when the capture knows
    // it (empty: the same picture again); otherwise all of it may.
    quint64 number = 0;
    std::optional<QRect> changedArea;
};
