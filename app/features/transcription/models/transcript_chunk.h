#pragma once

#include <QString>

// One interim or final transcript as the speech service sent it. Readers tell interim and
// final updates apart only by their text.
struct TranscriptChunk {
    QString text;
    bool operator==(const TranscriptChunk&) const = default;
};
