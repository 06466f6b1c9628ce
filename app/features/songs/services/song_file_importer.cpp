/*
 * Turns a folder of one-song files into a ScanResult, or just counts such files without opening
 * them. Both methods hand a job to offLoop and await its outcome: the job lists the files the
 * `wanted` function accepts, and a scan then passes each one's bytes to `parse` and lets a budget
 * decide whether the song is kept. A failure in one file is caught inside the loop, while a failed
 * listing ends the whole call as an exception.
 */
#include "song_file_importer.h"

#include "core/async/clock.h"
#include "features/songs/services/song_import_files.h"
#include "platform/async/off_loop.h"

#include <QDebug>

namespace files = song_import_files;

SongFileImporter::SongFileImporter(
    Clock* clock, Wanted wanted, Parse parse, QString logName, SongImportLimits limits)
    : m_clock(clock ? clock : &appClock())
    , m_limits(limits)
    , m_wanted(wanted)
    , m_parse(parse)
    , m_logName(std::move(logName))
{ }

QCoro::Task<ScanResult> SongFileImporter::parseFromDirectory(QString folder)
{
    // Read once before the walk, so every song of a scan is given the same time.
    const QDateTime readAt = QDateTime::fromMSecsSinceEpoch(m_clock->wallMs());
    // The job captures copies instead of `this`, so it does not need the importer's members while
    // it runs.
    auto parsing = offLoop([folder, readAt, wanted = m_wanted, parse = m_parse, logName = m_logName,
                               limits = m_limits] {
        if (!files::folderExists(folder))
            throw SongFolderNotFoundError(folder);
        const QStringList paths = files::listFilesRecursive(folder, wanted);
        ScanResult result;
        result.found = int(paths.size());
        SongImportBudget budget(limits);
        for (const QString& path : paths) {
            // Refusals show the path within the folder: for "/lib" the file "/lib/a/b.pro" becomes
            // "a/b.pro". A folder given as "/lib/" does not match the prefix with its added slash,
            // so the last segment "b.pro" is used.
            const QString name = path.startsWith(folder + u'/') ? path.mid(folder.size() + 1)
                                                                : files::lastSegment(path);
            try {
                const QByteArray bytes = files::readWholeFile(path);
                // A file that parses to nullopt adds no song and no refusal, but it is already
                // counted in `found`.
                if (std::optional<ParsedSong> song = parse(path, bytes, readAt, limits))
                    addSongWithinBudget(result, std::move(*song), budget, name);
            } catch (const SongTooLargeError& e) {
                // This handler must stay ahead of the std::exception one, which would catch the
                // same error and leave the refusal out of the result.
                result.refused.append(
                    QStringLiteral("%1: %2").arg(name, QString::fromUtf8(e.what())));
                qDebug().noquote() << QStringLiteral("%1 parse failed for %2: %3")
                                          .arg(logName, path, QString::fromUtf8(e.what()));
            } catch (const std::exception& e) {
                qDebug().noquote() << QStringLiteral("%1 parse failed for %2: %3")
                                          .arg(logName, path, QString::fromUtf8(e.what()));
            }
        }
        if (result.songs.isEmpty())
            result.message = QString::fromLatin1(kNoSongsFoundMessage);
        return result;
    });
    co_return co_await std::move(parsing);
}

QCoro::Task<int> SongFileImporter::countFilesAtPath(QString folder)
{
    auto counting = offLoop([folder, wanted = m_wanted] {
        if (!files::folderExists(folder))
            return 0;
        return int(files::listFilesRecursive(folder, wanted).size());
    });
    co_return co_await std::move(counting);
}
