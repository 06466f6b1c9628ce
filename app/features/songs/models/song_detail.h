#pragma once

#include <QList>
#include <QString>

struct Song {
    qint64 id = 0;
    QString title;
    bool operator==(const Song&) const = default;
};

struct SongSection {
    // Lines separated by line breaks.
    QString lyrics;
    bool operator==(const SongSection&) const = default;
};

// A song with its sections in order.
struct SongDetail {
    Song song;
    QList<SongSection> sections;
    bool operator==(const SongDetail&) const = default;
};
