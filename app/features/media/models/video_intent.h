#pragma once

#include <QHashFunctions>
#include <QString>

// The one video the outputs should play: a video sent live (in front of everything, not
// dimmed) or the display settings' background video (muted and dimmed under the live text).
struct VideoIntent {
    QString path;
    bool background = false;
    int dimPct = 0;

    bool operator==(const VideoIntent&) const = default;
};

inline size_t qHash(const VideoIntent& intent, size_t seed = 0)
{
    return qHashMulti(seed, intent.path, intent.background, intent.dimPct);
}
