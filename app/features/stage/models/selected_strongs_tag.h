#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The word the operator tapped last: its Strong's number, the verse ("John 3:16") and the
// English word as tagged.
struct SelectedStrongsTag {
    QString strongsId;
    std::optional<QString> verseRef;
    std::optional<QString> englishWord;

    // "strongsId" always; "verseRef" and "englishWord" only when present.
    QJsonObject toJson() const;
    // Requires "strongsId" as text; throws JsonFormatException otherwise.
    static SelectedStrongsTag fromJson(const QJsonObject& object);

    bool operator==(const SelectedStrongsTag&) const = default;
};
