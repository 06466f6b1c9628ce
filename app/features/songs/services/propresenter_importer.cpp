/*
 * Connects ProPresenter files to SongFileImporter by handing it the extension test and
 * parseProBytes(), and checks off the loop whether a file's first bytes look binary. An unreadable
 * or empty file is answered with false, not an exception.
 */
#include "propresenter_importer.h"

#include "core/async/clock.h"
#include "features/songs/services/song_import_files.h"
#include "platform/async/off_loop.h"

#include <QDebug>

namespace files = song_import_files;

ProPresenterImporter::ProPresenterImporter(Clock* clock, SongImportLimits limits)
    : SongFileImporter(clock, &hasExt, &parseProBytes, QStringLiteral("PP"), limits)
{ }

bool ProPresenterImporter::hasExt(const QString& path)
{
    return path.endsWith(QLatin1String(".pro")) || path.endsWith(QLatin1String(".pro7"));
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
            // Of 16 bytes, 7 outside printable ASCII, tab and line breaks give 0.4375 and pass; 6
            // give 0.375 and fail.
            return double(binary) / double(head.size()) >= 0.4;
        } catch (...) {
            return false;
        }
    });
    co_return co_await std::move(checking);
}
