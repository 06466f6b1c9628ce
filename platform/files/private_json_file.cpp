#include "platform/files/private_json_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QtDebug>

QJsonObject readPrivateJsonFile(const QString& path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.exists() || file.size() > maxBytes || !file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isObject() ? document.object() : QJsonObject();
}

bool writePrivateJsonFile(const QString& path, const QJsonObject& root, const QString& area)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
        if (file.commit())
            return true;
    }
    qWarning().noquote() << QStringLiteral("%1cannot write the recovery file %2").arg(area, path);
    return false;
}

bool removePrivateJsonFile(const QString& path)
{
    return !QFile::exists(path) || QFile::remove(path);
}
