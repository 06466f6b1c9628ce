/*
 * Decides by name alone what the song walks pass over: a fixed list of folder names, plus names
 * that begin with a dot.
 */
#include "song_importer.h"

#include <QSet>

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
    // Built from the list on the first call and kept, since the walks ask this for each entry they
    // meet.
    static const QSet<QString> names(skippedFolderNames().begin(), skippedFolderNames().end());
    // The comparison is case-sensitive: "build" is passed over, "Build" is walked. The walks ask
    // before looking at the kind, so a plain file with a listed name is left out too.
    return name.startsWith(u'.') || names.contains(name);
}
