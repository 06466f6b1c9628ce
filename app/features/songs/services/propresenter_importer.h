#pragma once

#include "features/songs/services/song_file_importer.h"

#include <QByteArrayView>
#include <optional>

class Clock;

// ProPresenter presentations (".pro", ".pro7"): Protocol Buffers messages read without a schema.
// Each slide text is RTF; a presentation becomes a song when its groups or arrangements say so.
class ProPresenterImporter : public SongFileImporter {
public:
    // `clock` stamps the songs read; by default the program's clock.
    explicit ProPresenterImporter(Clock* clock = nullptr, SongImportLimits limits = {});

    QCoro::Task<bool> verifyMatch(QString file) override;

    // The song of one presentation's bytes, or none when it is no song or holds no text. Throws
    // LyricTextError for a slide whose RTF names no character, SongTooLargeError for a slide's
    // RTF or a song past `limits`.
    static std::optional<ParsedSong> parseProBytes(const QString& path, QByteArrayView bytes,
        const QDateTime& importedAt = {}, const SongImportLimits& limits = {});
    // Whether a presentation is a song, from its top-level fields.
    static bool isSongFile(QByteArrayView bytes);

private:
    static bool hasExt(const QString& path);
};
