#include "song_importer.h"

#include "features/songs/services/easyworship_importer.h"
#include "features/songs/services/freeshow_importer.h"
#include "features/songs/services/propresenter_importer.h"

#include <QSet>

std::unique_ptr<SongImporter> importerFor(SongSource source)
{
    switch (source) {
    case SongSource::propresenter:
        return std::make_unique<ProPresenterImporter>();
    case SongSource::easyworship:
        return std::make_unique<EasyWorshipImporter>();
    case SongSource::freeshow:
        return std::make_unique<FreeShowImporter>();
    case SongSource::manual:
        break;
    }
    throw std::invalid_argument("No directory importer for manual source");
}

const QStringList& skippedFolderNames()
{
    static const QStringList names {QStringLiteral("node_modules"), QStringLiteral("target"),
        QStringLiteral("build"), QStringLiteral("dist"), QStringLiteral("Caches"),
        QStringLiteral("Cache"), QStringLiteral("CachedData"), QStringLiteral("Containers"),
        QStringLiteral("Group Containers"), QStringLiteral("Logs"), QStringLiteral("Metadata"),
        QStringLiteral("WebKit"), QStringLiteral("HTTPStorages"),
        QStringLiteral("Saved Application State"), QStringLiteral("CoreData"),
        QStringLiteral("Mail"), QStringLiteral("Messages"), QStringLiteral("Safari"),
        QStringLiteral("Suggestions"), QStringLiteral("Windows"), QStringLiteral("WinSxS"),
        QStringLiteral("WindowsApps"), QStringLiteral("$Recycle.Bin"),
        QStringLiteral("$WinREAgent"), QStringLiteral("System Volume Information"),
        QStringLiteral("Recovery"), QStringLiteral("PerfLogs"), QStringLiteral("Packages"),
        QStringLiteral("INetCache"), QStringLiteral("Temp")};
    return names;
}

bool isSkippedSongWalkName(const QString& name)
{
    static const QSet<QString> names(skippedFolderNames().begin(), skippedFolderNames().end());
    return name.startsWith(u'.') || names.contains(name);
}
