#pragma once

#include <QString>
#include <optional>

struct NdiStateChanges;

// Whether the live picture goes out as an NDI source, under which name, what failed last, and
// whether the stream carries a video from the feeder.
struct NdiState {
    static constexpr auto kBaseName = "Orlinde Live Verse";

    bool isActive = false;
    // The base source name; never changes.
    QString name = QString::fromLatin1(kBaseName);
    // The name the sender registered (the base name or a fallback).
    std::optional<QString> activeName;
    // Text form of the last start or send failure.
    std::optional<QString> lastError;
    bool videoFeedActive = false;

    bool usingFallbackName() const { return activeName && *activeName != name; }

    // A value left out keeps the field; a clear flag empties it and wins over a value.
    NdiState copyWith(const NdiStateChanges& changes) const;

    bool operator==(const NdiState&) const = default;
};

struct NdiStateChanges {
    std::optional<bool> isActive = {};
    std::optional<QString> activeName = {};
    std::optional<QString> lastError = {};
    std::optional<bool> videoFeedActive = {};
    bool clearActiveName = false;
    bool clearError = false;
};
