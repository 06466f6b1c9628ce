/*
 * Reads the import's folder settings through a new QSettings object at each call and supplies a
 * default where nothing usable is stored.
 */
#include "bible_import_settings.h"

#include <QDir>
#include <QSettings>

namespace BibleImportSettings {

QStringList searchRoots()
{
    QStringList roots = QSettings().value(QLatin1String(kSearchRootsKey)).toStringList();
    // Empty entries name no folder; a list made of nothing else falls through to the default
    // roots.
    roots.removeAll(QString());
    if (!roots.isEmpty())
        return roots;
    return {QDir::homePath(), QStringLiteral("/media"), QStringLiteral("/mnt"),
        QStringLiteral("/run/media")};
}

QString easyWorshipFolder()
{
    const QString stored = QSettings().value(QLatin1String(kEasyWorshipFolderKey)).toString();
    // A stored value of blanks counts as unset, but a usable one is returned untrimmed.
    if (!stored.trimmed().isEmpty())
        return stored;
    return QDir::homePath() + QStringLiteral("/Softouch/Easyworship.v8/Plugins/Bibles");
}

QString lastFoundPath()
{
    const QVariant stored = QSettings().value(QLatin1String(kLastFoundPathKey));
    return stored.isValid() ? stored.toString() : QString();
}

void setLastFoundPath(const QString& path)
{
    QSettings().setValue(QLatin1String(kLastFoundPathKey), path);
}

} // namespace BibleImportSettings
