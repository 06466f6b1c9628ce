#pragma once

#include <QJsonObject>
#include <QJsonValue>

// Realtime frames carry their "data" either as an object or as the JSON text of one, depending
// on the sender; both ends read it through this. Anything else reads as an empty object.
QJsonObject pusherDataObject(const QJsonValue& data);
