#pragma once

#include "features/songs/services/song_file_importer.h"

#include <QByteArrayView>
#include <optional>

class Clock;

// FreeShow shows (".show"): a JSON array whose second element is the show, with its slides and
// layouts. The order of the layouts matters, so the file is read with an order-keeping parser.
class FreeShowImporter : public SongFileImporter {
public:
    // `clock` stamps the songs read; by default the program's clock.
    explicit FreeShowImporter(Clock* clock = nullptr, SongImportLimits limits = {});

    QCoro::Task<bool> verifyMatch(QString file) override;

    // The song of one show file's bytes, or none when it is no song. Throws for JSON that does
    // not parse, for a member that must be text and is not, and for a character reference that
    // names no character. Throws SongTooLargeError for a show nested deeper or holding more
    // values than any real one, and for a song past `limits`.
    static std::optional<ParsedSong> parseShowBytes(const QString& path, QByteArrayView bytes,
        const QDateTime& importedAt = {}, const SongImportLimits& limits = {});

private:
    static bool hasExt(const QString& path);
};
