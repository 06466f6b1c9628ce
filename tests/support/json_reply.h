#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

// A scripted reply's body: the object on one line, as the service writes it.
inline QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
