#pragma once

#include "core/json/ordered_json.h"

#include <QJsonValue>
#include <QString>
#include <optional>

// Where a song chunk stands on the outputs.
enum class SongChunkAlignment { top, middle, lowerThirds, fill };

// "top", "middle", "lowerThirds", "fill": the code the outputs and other devices read.
QString songChunkAlignmentCode(SongChunkAlignment alignment);

// The songs panel's layout, with the chunk size and the alignment of song text on the outputs:
// the member "songs" of the user's preferences document.
struct SongsPanelLayout {
    static constexpr int kMinChunkLines = 1;
    static constexpr int kMaxChunkLines = 8;

    bool libraryExpanded = true;
    // Logical pixels; not clamped here.
    double libraryWidth = 280;
    // The search column's share of what the library column leaves; not clamped here.
    double detectionsRatio = 0.5;
    // Lines per chunk, always 1 to 8.
    int chunkLines = 2;
    SongChunkAlignment chunkAlignment = SongChunkAlignment::middle;

    struct Changes {
        std::optional<bool> libraryExpanded = std::nullopt;
        std::optional<double> libraryWidth = std::nullopt;
        std::optional<double> detectionsRatio = std::nullopt;
        std::optional<int> chunkLines = std::nullopt;
        std::optional<SongChunkAlignment> chunkAlignment = std::nullopt;
    };
    SongsPanelLayout copyWith(const Changes& changes) const;

    // All five keys, always.
    OrderedJson toJson() const;
    // From the member (undefined or not an object: the defaults). Missing keys take their
    // defaults; "chunkLines" is truncated and clamped; an unknown alignment is middle.
    static SongsPanelLayout fromJson(const QJsonValue& member);

    static int clampChunkLines(int lines);

    bool operator==(const SongsPanelLayout&) const = default;
};
