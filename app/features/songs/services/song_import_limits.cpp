/*
 * Keeps songs within the size limits at two levels. appendSongSection guards a single song while a
 * reader builds it, and SongImportBudget guards the sum over one import, with addSongWithinBudget
 * turning a refusal there into a line of the scan result. Both count characters through
 * songTextChars and check before they change anything, so a throw leaves the song or budget as it
 * was.
 */
#include "song_import_limits.h"

void appendSongSection(ParsedSong& song, SongSection section, const SongImportLimits& limits)
{
    // The limit itself is still allowed: with 5,000, the 5,000th section is added and the 5,001st
    // throws.
    if (song.sections.size() + 1 > limits.maxSongSections) {
        throw SongTooLargeError(QStringLiteral("more than the %1 sections a song may have")
                                    .arg(limits.maxSongSections));
    }
    const qsizetype chars = songTextChars(song) + section.text.size();
    if (chars > limits.maxSongTextChars) {
        throw SongTooLargeError(
            QStringLiteral("more than the %1 characters of lyrics a song may have")
                .arg(limits.maxSongTextChars));
    }
    // The position in the list replaces whatever index the caller set, which keeps the indexes
    // running 0, 1, 2 without gaps.
    section.orderIndex = int(song.sections.size());
    song.sections.append(std::move(section));
}

qsizetype songTextChars(const ParsedSong& song)
{
    qsizetype chars = 0;
    for (const SongSection& section : song.sections)
        chars += section.text.size();
    return chars;
}

void SongImportBudget::take(const ParsedSong& song)
{
    const qsizetype chars = songTextChars(song);
    if (m_textChars + chars > m_limits.maxImportTextChars) {
        throw SongTooLargeError(
            QStringLiteral("the import already holds %1 characters of lyrics; with this song it "
                           "would pass the %2 an import may have")
                .arg(m_textChars)
                .arg(m_limits.maxImportTextChars));
    }
    m_textChars += chars;
}

void addSongWithinBudget(
    ScanResult& result, ParsedSong song, SongImportBudget& budget, const QString& name)
{
    try {
        // The budget is charged before the song is moved into the result, as the move may leave it
        // without its sections.
        budget.take(song);
    } catch (const SongTooLargeError& e) {
        result.refused.append(QStringLiteral("%1: %2").arg(name, QString::fromUtf8(e.what())));
        return;
    }
    result.songs.append(std::move(song));
}
