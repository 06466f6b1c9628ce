/*
 * Finds the stored hymn line that a transcript quotes best. The constructor fills a full-text
 * table with one row per line; match() lets the index pick a few candidate rows, then scores each
 * by the longest run of words it shares with the transcript. Both sides are split into words the
 * same way for scoring, so case and punctuation do not count there.
 */
#include "service/songs/hymn_corpus.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace service {
namespace {

// Words as the comparison sees them: lower case letters and digits, apostrophes dropped
// ("I'll" and "ill" sung alike).
QStringList hymnWordsOf(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}']+"));
    QStringList words;
    for (QString word : text.toLower().split(separators, Qt::SkipEmptyParts)) {
        word.remove(QLatin1Char('\''));
        if (!word.isEmpty())
            words.append(word);
    }
    return words;
}

// The longest run of consecutive words the two share.
int longestSharedRun(const QStringList& a, const QStringList& b)
{
    std::vector<int> previous(b.size() + 1, 0);
    std::vector<int> current(b.size() + 1, 0);
    int best = 0;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j) {
            // Cell j is the length of the run ending at this pair of words. A mismatch resets it
            // to 0, so one skipped word breaks a quote in two.
            current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : 0;
            best = std::max(best, current[j]);
        }
        std::swap(previous, current);
    }
    return best;
}

constexpr int kCandidateLines = 40;
constexpr int kMaxQueryWords = 64;
constexpr double kMissConfidence = 0.05;

} // namespace

HymnCorpus::HymnCorpus()
    : m_db(SqlConnection::openPrivate(QString()))
{
    m_db.executeScript(
        QStringLiteral("CREATE VIRTUAL TABLE hymn_lines USING fts5(line, title UNINDEXED, "
                       "tokenize='porter unicode61')"));
    for (const PublicDomainHymn& hymn : publicDomainHymns())
        addSong(
            QString::fromUtf8(hymn.title), QString::fromUtf8(hymn.text).split(QLatin1Char('\n')));
}

void HymnCorpus::addSong(const QString& title, const QStringList& lines)
{
    SqlTransaction tx(m_db);
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            m_db.execute(QStringLiteral("INSERT INTO hymn_lines (line, title) VALUES (?, ?)"),
                trimmed, title);
    }
    tx.commit();
    ++m_songs;
}

HymnMatch HymnCorpus::match(const QString& transcript)
{
    const QStringList heard = hymnWordsOf(transcript);
    if (heard.size() < kMinQuotedWords)
        return {};
    // Candidates share at least one word with the transcript; each word is a quoted term, so
    // nothing the speaker said can act as an FTS5 operator.
    QStringList terms;
    QSet<QString> seen;
    for (const QString& word : heard) {
        if (seen.contains(word))
            continue;
        seen.insert(word);
        terms.append(QLatin1Char('"') + word + QLatin1Char('"'));
        if (terms.size() == kMaxQueryWords)
            break;
    }
    // bm25() gives better matches smaller values, so ascending order puts them first. Stemming
    // widens only this choice; the run below compares whole words.
    SqlStatement candidates = m_db.statement(
        QStringLiteral("SELECT line, title FROM hymn_lines WHERE hymn_lines MATCH ? "
                       "ORDER BY bm25(hymn_lines) LIMIT ?"),
        terms.join(QStringLiteral(" OR ")), kCandidateLines);
    HymnMatch best;
    int bestRun = 0;
    while (candidates.step()) {
        const QString line = candidates.columnText(0);
        const QStringList words = hymnWordsOf(line);
        if (words.isEmpty())
            continue;
        const int run = longestSharedRun(heard, words);
        const double share = double(run) / double(words.size());
        // A longer run wins even with a smaller share; on equal runs the shorter line wins. "It is
        // well with my soul" scores 6/6 on that line and 6/9 on "It is well, it is well with my
        // soul."
        if (run > bestRun || (run == bestRun && share > best.confidence)) {
            bestRun = run;
            best.confidence = share;
            best.anchorLine = line;
            best.songTitle = candidates.columnText(1);
        }
    }
    // Exactly half is enough: "holy holy holy" against "Holy, holy, holy! Lord God Almighty!" is 3
    // of 6 words, 0.5.
    if (bestRun < kMinQuotedWords || best.confidence < 0.5)
        return {kMissConfidence, std::nullopt, std::nullopt};
    return best;
}

} // namespace service
