#pragma once

#include <QJsonArray>
#include <QString>

namespace service {

class BibleIndex;

// The service's local, deterministic stand-in for scripture detection in sermon text. Two
// readers look at the same words (the "<latest>" markers the program puts around its newest
// words are ignored for matching):
// - the program's own spoken-reference rules ("john three sixteen"), the verse text taken from
//   the King James index ("source" "spoken"; unverified when the verse is not there);
// - verse text quoted without its reference: a run of at least kMinPhraseWords consecutive
//   words standing verbatim in at most kMaxPhraseVerses verses ("source" "fts", with
//   "matched_phrase"). Stock phrases found in many verses match nothing on their own.
// Records carry "book", "chapter", "verse_start", "verse_end", "confidence", "verified",
// "text", "version" ("KJV"), "source" and "source_text" (the text as sent), best first, one
// per verse; a chapter named alone adds "verse_named": false to its verse 1.
class ScriptureDetection {
public:
    static constexpr int kMinPhraseWords = 5;
    static constexpr int kMaxPhraseVerses = 3;
    // A quoted run reaches full confidence from this length on, or when it is the whole verse.
    static constexpr int kCertainPhraseWords = 14;

    static QJsonArray detect(BibleIndex& index, const QString& text);
    static QString withoutMarkers(const QString& text);
};

} // namespace service
