#pragma once

#include <QJsonObject>
#include <QString>

// A recovery file: one JSON object in an owner-only file of the program's data folder, replaced
// whole with each write (a new file renamed over the old one), so that a program killed while
// writing leaves the last complete version behind. What the service has not confirmed yet
// (a note's edits, transcript lines) waits in one until it has.

// The object the file holds; empty when the file is missing, unreadable, larger than
// `maxBytes` (not one the program wrote) or not a JSON object.
QJsonObject readPrivateJsonFile(const QString& path, qint64 maxBytes);
// Writes `root` in place of what the file held, creating its folder; `area` prefixes the warning
// logged when that cannot be done. False when it could not be written.
bool writePrivateJsonFile(const QString& path, const QJsonObject& root, const QString& area);
// Removes the file; false when it is still there.
bool removePrivateJsonFile(const QString& path);
