#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// Where a song came from. The stored code of each is its name in lower case.
enum class SongSource { propresenter, easyworship, freeshow, manual };

// "propresenter", "easyworship", "freeshow", "manual".
QString songSourceCode(SongSource source);
// The three importer codes give their sources; any other text, or none, is manual.
SongSource songSourceFromCode(const std::optional<QString>& code);

// One song of the library. `id` is absent until the song is stored, and for songs that are not
// in the library (a title the service guessed).
struct Song {
    std::optional<qint64> id = std::nullopt;
    QString title = {};
    std::optional<QString> author = std::nullopt;
    std::optional<QString> copyright = std::nullopt;
    std::optional<QString> ccliNumber = std::nullopt;
    SongSource source = SongSource::manual;
    std::optional<QString> sourcePath = std::nullopt;
    QDateTime importedAt = {};

    bool operator==(const Song&) const = default;
};

// One section of a song (verse, chorus ...). `text` holds its lyric lines separated by line
// feeds, exactly as imported.
struct SongSection {
    std::optional<QString> label = std::nullopt;
    int orderIndex = 0;
    QString text = {};

    bool operator==(const SongSection&) const = default;
};

// A song with its sections in ascending order.
struct SongDetail {
    Song song = {};
    QList<SongSection> sections = {};

    bool operator==(const SongDetail&) const = default;
};

// A song as the browse list and the search show it: `preview` is the first two non-empty lines
// of its first section.
struct SongListItem {
    Song song = {};
    QString preview = {};

    bool operator==(const SongListItem&) const = default;
};

// One lyric line that matched sung text. `score` is bm25: lower is better, negative for any real
// match.
struct SongLyricMatch {
    Song song = {};
    SongSection section = {};
    QString matchedLine = {};
    double score = 0;

    bool operator==(const SongLyricMatch&) const = default;
};
