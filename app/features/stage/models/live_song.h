#pragma once

#include "core/json/ordered_json.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// The live song chunk as every output draws it: its text, the song's title and where the chunk
// stands ("top", "middle", "lowerThirds" or "fill"; any other code is drawn as "middle").
struct LiveSong {
    QString text;
    std::optional<QString> title;
    QString alignment = QStringLiteral("middle");

    // {"text", "title", "alignment"}; the title as null when absent.
    OrderedJson toJson() const;
    // A missing or null member takes its default; a member of another kind than text throws
    // JsonFormatException.
    static LiveSong fromJson(const QJsonObject& object);

    bool operator==(const LiveSong&) const = default;
};
