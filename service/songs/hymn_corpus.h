#pragma once

#include "platform/sqlite/sql_connection.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace service {

// What the song-detection stand-in answers for a transcript.
struct HymnMatch {
    double confidence = 0;
    std::optional<QString> anchorLine;
    std::optional<QString> songTitle;
};

// The local stand-in's own song corpus: public-domain hymn texts, indexed line by line with
// FTS5. The service holds no copy of anyone's song library, so it can only recognise these.
class HymnCorpus {
public:
    // Fewest consecutive words of a line a transcript must quote before it counts at all.
    static constexpr int kMinQuotedWords = 3;

    // Loads the built-in public-domain hymns.
    HymnCorpus();

    void addSong(const QString& title, const QStringList& lines);
    int songCount() const { return m_songs; }

    // The line the transcript quotes best: its share of the line's words quoted in order and
    // without a gap is the confidence. A quote of fewer than three words, or of less than half
    // of the best line, gives no title and no line.
    HymnMatch match(const QString& transcript);

private:
    SqlConnection m_db;
    int m_songs = 0;
};

// The texts the corpus starts with: title, then the lines.
struct PublicDomainHymn {
    const char* title;
    const char* text; // lines separated by "\n"
};
const std::vector<PublicDomainHymn>& publicDomainHymns();

} // namespace service
