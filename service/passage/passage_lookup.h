#pragma once

#include <QJsonArray>
#include <QString>
#include <optional>

namespace service {

class BibleIndex;

// A passage named somewhere in a free text, read the way a person would read it out:
// "john chapter three verse sixteen", "psalm twenty three", "read romans 8:28 to 30 please".
struct NamedPassage {
    QString book;
    int chapter = 1;
    int verseStart = 1;
    int verseEnd = 1;
    bool wholeText = false; // the reference was all the text held
};
std::optional<NamedPassage> findNamedPassage(const QString& text);

// The replies' "matches" lists. The full-text look-up finds verses holding the query's words;
// the other one is this service's local, deterministic stand-in for a look-up that understands
// the query: it reads a passage named in the text (checked against the King James text, so a
// range ends at the chapter's last verse) and adds verses that hold the other words or their
// stems.
QJsonArray lookupFtsMatches(BibleIndex& index, const QString& query);
QJsonArray lookupMatches(BibleIndex& index, const QString& query);

inline constexpr int kLookupLimit = 20;

} // namespace service
