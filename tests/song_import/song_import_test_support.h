/*
 * Looks up songs in a scan result and builds the section lists that tests compare with it.
 */
#pragma once

#include "features/songs/services/song_importer.h"

#include <QTemporaryDir>
#include <optional>

// The song of that title in a scan, or none.
inline std::optional<ParsedSong> songTitled(const ScanResult& result, const QString& title)
{
    for (const ParsedSong& song : result.songs) {
        if (song.song.title == title)
            return song;
    }
    return std::nullopt;
}

// Numbers the sections from 0 in list order, so the order of texts is compared too.
inline QList<SongSection> unlabelled(const QStringList& texts)
{
    QList<SongSection> sections;
    for (qsizetype i = 0; i < texts.size(); ++i)
        sections.append({.label = std::nullopt, .orderIndex = int(i), .text = texts.at(i)});
    return sections;
}
