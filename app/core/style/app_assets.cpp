/*
 * Finds packaged files by trying the search roots in turn. The first root with a file at that path
 * wins, so a copy beside the program hides one in a later root.
 */
#include "core/style/app_assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace AppAssets {

QStringList searchRoots()
{
    QStringList roots;
    if (QCoreApplication::instance()) {
        const QString programDir = QCoreApplication::applicationDirPath();
        // cleanPath folds the "..": "/opt/app/bin" gives "/opt/app/share/orlinde".
        roots << programDir << QDir::cleanPath(programDir + QStringLiteral("/../share/orlinde"));
    }
#ifdef ORLINDE_SOURCE_ROOT
    roots << QStringLiteral(ORLINDE_SOURCE_ROOT);
#endif
    return roots;
}

QString resolve(const QString& relativePath)
{
    if (relativePath.isEmpty())
        return {};
    // These paths skip the roots and need only exist, so a folder passes here but not below.
    if (relativePath.startsWith(QLatin1Char(':')) || QDir::isAbsolutePath(relativePath))
        return QFileInfo::exists(relativePath) ? relativePath : QString();
    for (const QString& root : searchRoots()) {
        const QString candidate = QDir(root).filePath(relativePath);
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

} // namespace AppAssets
