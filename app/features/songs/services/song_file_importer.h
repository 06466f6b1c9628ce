#pragma once

#include "features/songs/services/song_import_limits.h"
#include "features/songs/services/song_importer.h"

#include <QByteArrayView>
#include <QDateTime>
#include <optional>

class Clock;

// An importer of a program that keeps one file a song: the folder walk, the count and the
// handling of a file that cannot be read are the same for each; only which files and how one
// is read differ.
class SongFileImporter : public SongImporter {
public:
    QCoro::Task<ScanResult> parseFromDirectory(QString folder) override;
    QCoro::Task<int> countFilesAtPath(QString folder) override;

protected:
    using Wanted = bool (*)(const QString& path);
    using Parse = std::optional<ParsedSong> (*)(const QString& path, QByteArrayView bytes,
        const QDateTime& importedAt, const SongImportLimits& limits);

    // `clock` stamps the songs read (by default the program's clock); a file that fails is
    // logged as "<logName> parse failed for <path>: <why>" and left out. A song past `limits`
    // is left out too, with its reason in the scan's refusals.
    SongFileImporter(
        Clock* clock, Wanted wanted, Parse parse, QString logName, SongImportLimits limits);

private:
    Clock* m_clock;
    SongImportLimits m_limits;
    Wanted m_wanted;
    Parse m_parse;
    QString m_logName;
};
