#pragma once

#include "platform/sqlite/sql_connection.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

struct fts5_api;

namespace service {

class SwordLibrary;

// One verse found by a search, scored from 10 to 99: verses holding the words as one phrase
// score highest, then verses holding all of them, then verses holding some.
struct IndexHit {
    QString book;
    int chapter = 0;
    int verse = 0;
    QString text;
    int score = 0;
};

struct UsagePhraseCount {
    QString phrase;
    int count = 0;
    QStringList refs; // the first few places, "John 3:16"
};

// How often the King James text renders one Strong's number, in all and by English phrase
// (most frequent first).
struct StrongsUsage {
    int total = 0;
    QList<UsagePhraseCount> phrases;
};

// Thrown by a build that was called off before it finished; nothing of it is kept.
class BibleIndexCancelled : public std::runtime_error {
public:
    BibleIndexCancelled()
        : std::runtime_error("building the Bible index was called off")
    { }
};

// The King James text of the installed SWORD module in SQLite: a full-text index of every
// verse (exact words, and a second one that matches word stems) and the usage of every
// Strong's number tagged in it. Built in one pass over the module, then only read.
class BibleIndex {
public:
    static constexpr auto kModule = "engKJV2006eb";
    static constexpr int kMaxRefsPerPhrase = 25;

    // exactWords finds verses holding the words (or the phrase) as typed; wordStems also
    // matches other forms of a word ("forgiving" finds "forgive") and, after those, verses
    // holding only some of the words.
    enum class Matching { exactWords, wordStems };

    // Opens the index kept at `path`, building it first when the file is missing, incomplete or
    // made from another version of the module. An empty path builds it in memory. The file is
    // written under another name and moved in place once complete, so a crash never leaves a
    // half-built index behind. Throws SqlError when the file cannot be used, and
    // BibleIndexCancelled once `cancelled` turns true during a build.
    static std::unique_ptr<BibleIndex> open(const QString& path, const SwordLibrary& library,
        const std::atomic<bool>* cancelled = nullptr);

    // The index of the library's King James module, opened on first use and kept for the
    // process (and in the cache folder across runs; in memory when there is none). Libraries
    // reading the same module share one index. Null when the library has no such module.
    // Building takes seconds: the service calls this from BibleIndexLoader's worker only.
    static BibleIndex* forLibrary(
        const SwordLibrary& library, const std::atomic<bool>* cancelled = nullptr);

    bool isEmpty() const { return m_verseCount == 0; }
    int verseCount() const { return m_verseCount; }

    // The best `limit` verses for the words of `query`; words are letters and digits, the last
    // one also matches as the beginning of a word (the operator may still be typing it).
    QList<IndexHit> search(const QString& query, int limit, Matching matching);

    std::optional<QString> verseText(const QString& book, int chapter, int verse);
    // The number of the chapter's last verse; 0 for an unknown book or chapter.
    int lastVerse(const QString& book, int chapter);

    std::optional<StrongsUsage> usage(const QString& strongsId);

    // The words of a query as the index sees them: lower-case runs of letters and digits.
    static QStringList queryWords(const QString& query);

    // Off: searches read every tier through and count the verses of every word as they rank,
    // without the word tables kept beside the index. The results are the same either way
    // (tests compare them); on is much faster for the commonest words.
    void setUseWordTables(bool on) { m_useWordTables = on; }

private:
    explicit BibleIndex(SqlConnection db);
    static void build(SqlConnection& db, const SwordLibrary& library, const QString& version,
        const std::atomic<bool>* cancelled);
    static void buildWordTables(SqlConnection& db, const QString& table);
    QList<IndexHit> runTier(const QString& table, const QString& match, int limit, int lowScore,
        int highScore, QHash<qint64, bool>& seen, const QByteArray& verseCounts = {});

    // What the full-text table makes of each word, one entry per word: empty when a word does
    // not come out as exactly one term (it is then left to the full-text search itself).
    QList<QByteArray> termsOf(Matching matching, const QStringList& words) const;
    // In how many verses `term` occurs; 0 when nowhere.
    qint64 versesWith(const QString& table, const QByteArray& term);
    // True only when no verse can hold `terms` one after the other: some two neighbours are
    // both frequent words (by `verses`, versesWith of each) that never follow each other.
    bool neverAdjacent(
        const QString& table, const QList<QByteArray>& terms, const std::vector<qint64>& verses);

    SqlConnection m_db;
    fts5_api* m_fts5 = nullptr;
    int m_verseCount = 0;
    bool m_useWordTables = true;
};

} // namespace service
