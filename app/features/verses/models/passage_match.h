#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// One passage found by a look-up. A range exists only where verseEnd is greater than
// verseStart; anything else is the single verse verseStart.
struct PassageMatch {
    QString book;
    int chapter = 1;
    int verseStart = 1;
    int verseEnd = 1;
    QString text;
    int score = 0;

    // Throws JsonFormatException when a member has the wrong kind.
    static PassageMatch fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    // "John 3:16", or "Romans 8:28-30" for a range.
    QString displayRef() const;

    bool operator==(const PassageMatch&) const = default;
};

// Reads the "matches" member of a look-up reply: its object elements in order, other elements
// skipped; an empty list when the member is missing or not a list.
QList<PassageMatch> passageMatchesFromReply(const QJsonObject& reply);
