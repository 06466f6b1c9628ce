#pragma once

#include "features/songs/models/song.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// One song heard in the transcript: a library song with the line that matched, or a title the
// service guessed (a song with that title only, no id, not in the library).
struct SongMatchDisplay {
    Song song = {};
    std::optional<QString> matchedLine = std::nullopt;
    // 0 to 1.
    double confidence = 0;
    QDateTime detectedAt = {};
    bool inLibrary = false;

    bool operator==(const SongMatchDisplay&) const = default;
};

struct SongsDetectionState {
    static constexpr int kMaxMatches = 20;

    // Newest first, at most 20.
    QList<SongMatchDisplay> matches = {};
    // A detection cycle is running and has shown nothing yet.
    bool cycleActive = false;

    struct Changes {
        std::optional<QList<SongMatchDisplay>> matches = std::nullopt;
        std::optional<bool> cycleActive = std::nullopt;
    };
    SongsDetectionState copyWith(const Changes& changes) const
    {
        return {changes.matches.value_or(matches), changes.cycleActive.value_or(cycleActive)};
    }

    bool operator==(const SongsDetectionState&) const = default;
};
