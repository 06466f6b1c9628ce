#pragma once

#include "features/songs/services/song_import_results.h"

#include <QString>

// One song is larger than a song can be (see the limits below). Only that song is left out, and
// the message names the limit, so the operator learns why it is missing.
class SongTooLargeError : public SongImportError {
public:
    // Made in place, so that a reader can refuse a song without the rest of the importers.
    explicit SongTooLargeError(const QString& message)
        : SongImportError(message.toStdString())
    { }
};

// What reading one library may make the program hold. A song file of a few kilobytes can name
// one slide thousands of times, and a song row can carry megabytes of RTF, so without bounds a
// small hostile file grows into gigabytes of lyrics. The limits sit far above any real library:
// the longest hymns have a few thousand characters in a few dozen slides, and a library of
// 20,000 songs holds well under 40 million characters.
struct SongImportLimits {
    // Characters (UTF-16 code units) of one song's sections together.
    qsizetype maxSongTextChars = 1'000'000;
    // Sections of one song.
    qsizetype maxSongSections = 5'000;
    // RTF characters of one slide (ProPresenter) or one song's words (EasyWorship), checked
    // before the RTF is cleaned: cleaning works on several copies of it.
    qsizetype maxRtfChars = 4 * 1024 * 1024;
    // Characters of all songs of one import together; each song past it is refused.
    qsizetype maxImportTextChars = 48LL * 1024 * 1024;
};

// Appends one section to a song being read, or throws SongTooLargeError when the song would
// pass `limits` with it. Called before the next section is built, so a song that repeats one
// slide endlessly stops at the limit instead of filling the memory.
void appendSongSection(
    ParsedSong& song, SongSection section, const SongImportLimits& limits = SongImportLimits {});

// The characters of a song's sections together.
qsizetype songTextChars(const ParsedSong& song);

// What the songs of one import have taken of its limit so far.
class SongImportBudget {
public:
    explicit SongImportBudget(SongImportLimits limits = {})
        : m_limits(limits)
    { }
    // Takes the song's share, or throws SongTooLargeError when it does not fit; a refused song
    // takes nothing, so a smaller one after it may still fit.
    void take(const ParsedSong& song);

private:
    SongImportLimits m_limits;
    qsizetype m_textChars = 0;
};

// Adds a song to a scan within `budget`, or its refusal under `name` when it does not fit.
void addSongWithinBudget(
    ScanResult& result, ParsedSong song, SongImportBudget& budget, const QString& name);
