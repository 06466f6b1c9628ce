#pragma once

#include <QtGlobal>

// Where the video on the outputs stands.
struct VideoPosition {
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    bool playing = false;

    bool operator==(const VideoPosition&) const = default;
};
