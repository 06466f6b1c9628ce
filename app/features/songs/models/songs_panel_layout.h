#pragma once

#include <QString>

// Where a song chunk stands on the outputs.
enum class SongChunkAlignment { top, middle, lowerThirds, fill };

// "top", "middle", "lowerThirds", "fill": the code the outputs and other devices read.
QString songChunkAlignmentCode(SongChunkAlignment alignment);

// How the songs panel cuts lyrics into chunks and where they stand.
struct SongsPanelLayout {
    // Lines per chunk, 1 to 8.
    int chunkLines = 2;
    SongChunkAlignment chunkAlignment = SongChunkAlignment::middle;

    bool operator==(const SongsPanelLayout&) const = default;
};
