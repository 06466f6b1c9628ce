#include "platform/net/pusher_data.h"

#include <QJsonDocument>

QJsonObject pusherDataObject(const QJsonValue& data)
{
    if (data.isObject())
        return data.toObject();
    if (data.isString()) {
        const QJsonDocument document = QJsonDocument::fromJson(data.toString().toUtf8());
        if (document.isObject())
            return document.object();
    }
    return {};
}
