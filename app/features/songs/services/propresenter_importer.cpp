#include "propresenter_importer.h"

#include "core/async/clock.h"
#include "core/async/off_loop.h"
#include "features/songs/services/song_import_files.h"

#include <QDebug>

namespace files = song_import_files;

ProPresenterImporter::ProPresenterImporter(Clock* clock)
    : m_clock(clock ? clock : &appClock())
{ }

bool ProPresenterImporter::hasExt(const QString& path)
{
    return path.endsWith(QLatin1String(".pro")) || path.endsWith(QLatin1String(".pro7"));
}

QCoro::Task<ScanResult> ProPresenterImporter::parseFromDirectory(QString folder)
{
    const QDateTime readAt = QDateTime::fromMSecsSinceEpoch(m_clock->wallMs());
    auto parsing = offLoop([folder, readAt] {
        if (!files::folderExists(folder))
            throw SongFolderNotFoundError(folder);
        const QStringList paths = files::listFilesRecursive(folder, hasExt);
        ScanResult result;
        result.found = int(paths.size());
        for (const QString& path : paths) {
            try {
                const QByteArray bytes = files::readWholeFile(path);
                if (std::optional<ParsedSong> song = parseProBytes(path, bytes, readAt))
                    result.songs.append(std::move(*song));
            } catch (const std::exception& e) {
                qDebug().noquote() << QStringLiteral("PP parse failed for %1: %2")
                                          .arg(path, QString::fromUtf8(e.what()));
            }
        }
        if (result.songs.isEmpty())
            result.message = QString::fromLatin1(kNoSongsFoundMessage);
        return result;
    });
    co_return co_await std::move(parsing);
}

QCoro::Task<int> ProPresenterImporter::countFilesAtPath(QString folder)
{
    auto counting = offLoop([folder] {
        if (!files::folderExists(folder))
            return 0;
        return int(files::listFilesRecursive(folder, hasExt).size());
    });
    co_return co_await std::move(counting);
}

QCoro::Task<bool> ProPresenterImporter::verifyMatch(QString file)
{
    auto checking = offLoop([file] {
        try {
            const QByteArray head = files::readFileHead(file, 16);
            if (head.isEmpty())
                return false;
            int binary = 0;
            for (const char c : head) {
                const quint8 b = quint8(c);
                if (!(b == 9 || b == 10 || b == 13 || (b >= 32 && b <= 126)))
                    ++binary;
            }
            return double(binary) / double(head.size()) >= 0.4;
        } catch (...) {
            return false;
        }
    });
    co_return co_await std::move(checking);
}
