#include "service/passage/bible_index.h"

#include "platform/files/private_files.h"
#include "platform/sqlite/fts_rank.h"
#include "service/passage/verse_rank.h"
#include "service/sword/strongs_markup.h"
#include "service/sword/sword_library.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <limits>
#include <sqlite3.h>
#include <vector>

namespace service {
namespace {

// Raised whenever the layout or the content rules of the index change.
constexpr int kFormat = 3;

// A search ranks at most this many verses per tier: the shortest that match. A word found in
// most of the Bible would otherwise have every verse holding it ranked for each keystroke.
constexpr int kRankedCandidates = 1000;

// Words too common to find anything by themselves: left out when a verse needs only some of the
// query's words.
const QSet<QString>& commonWords()
{
    static const QSet<QString> words {"a", "about", "after", "all", "also", "am", "an", "and",
        "are", "as", "at", "be", "before", "but", "by", "came", "come", "did", "do", "for", "from",
        "had", "hast", "hath", "have", "he", "her", "him", "his", "i", "if", "in", "into", "is",
        "it", "let", "me", "my", "no", "not", "now", "o", "of", "on", "or", "our", "out", "said",
        "saith", "shall", "she", "so", "that", "the", "thee", "their", "them", "then", "there",
        "they", "this", "thou", "thus", "thy", "to", "unto", "up", "upon", "us", "was", "we",
        "were", "what", "when", "which", "who", "will", "with", "ye", "you", "your"};
    return words;
}

// A word in at least this many verses is frequent. A phrase of frequent words walks their long
// lists of verses to the end when it is found nowhere; which frequent words ever follow each
// other is kept (<table>_pairs), so that such a phrase is known to be missing without the walk.
constexpr qint64 kFrequentVerses = 500;

// The tokenizers of the two full-text tables, exactly as their CREATE statements name them.
struct TokenizerSetup {
    const char* name;
    std::vector<const char*> arguments;
};
const TokenizerSetup kExactTokenizer {"unicode61", {"remove_diacritics", "2"}};
const TokenizerSetup kStemmedTokenizer {"porter", {"unicode61", "remove_diacritics", "2"}};

QString quoted(const QString& word)
{
    return QLatin1Char('"') + word + QLatin1Char('"');
}

// How one Strong's number is rendered by one English phrase. Kept small: the King James text
// has some fifty thousand of them.
struct PhraseTally {
    QList<std::pair<QString, int>> spellings; // as met, with their counts; mostly one
    int count = 0;
    QList<qint32> places; // the first few verses, by their number in the walk

    void add(const QString& spelling, qint32 place)
    {
        ++count;
        const auto known = std::find_if(spellings.begin(), spellings.end(),
            [&](const auto& entry) { return entry.first == spelling; });
        if (known != spellings.end())
            ++known->second;
        else
            spellings.append({spelling, 1});
        // The walk goes verse by verse, so a verse met again is the last one kept.
        if (places.size() < BibleIndex::kMaxRefsPerPhrase
            && (places.isEmpty() || places.last() != place))
            places.append(place);
    }

    // The spelling met most often; the lower-case one among equals.
    QString spelling() const
    {
        QString best;
        int bestCount = 0;
        for (const auto& [text, times] : spellings) {
            if (times > bestCount || (times == bestCount && text > best)) {
                best = text;
                bestCount = times;
            }
        }
        return best;
    }
};

struct VersePlace {
    QString book;
    int chapter = 0;
    int verse = 0;
};

QString cacheFile(const QString& key)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty() || !makePrivateFolder(folder, true))
        return {};
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1);
    return folder + QStringLiteral("/kjv-index-") + QString::fromLatin1(digest.toHex().left(16))
        + QStringLiteral(".db");
}

std::optional<QString> metaValue(SqlConnection& db, const QString& key)
{
    try {
        auto statement = db.statement(QStringLiteral("SELECT value FROM meta WHERE key = ?"), key);
        if (statement.step())
            return statement.columnText(0);
    } catch (const SqlError&) {
        // no meta table: not an index of ours
    }
    return std::nullopt;
}

} // namespace

BibleIndex::BibleIndex(SqlConnection db)
    : m_db(std::move(db))
    , m_fts5(fts_rank::fullTextApi(m_db.handle()))
{
    // Both tables cut the text into the same words (the stemmed one only changes them), so
    // their verse lengths are the same.
    addVerseRank(m_db.handle(), "verses_exact_docsize");
    auto count = m_db.statement(QStringLiteral("SELECT count(*) FROM verse_text"));
    if (count.step())
        m_verseCount = int(count.columnInt64(0));
}

std::unique_ptr<BibleIndex> BibleIndex::open(
    const QString& path, const SwordLibrary& library, const std::atomic<bool>* cancelled)
{
    const QString version = QStringLiteral("%1/%2").arg(QString::number(kFormat),
        library.configEntry(QString::fromLatin1(kModule), QStringLiteral("Version")));

    if (path.isEmpty()) {
        SqlConnection db = SqlConnection::openPrivate(QString());
        build(db, library, version, cancelled);
        return std::unique_ptr<BibleIndex>(new BibleIndex(std::move(db)));
    }

    if (QFileInfo::exists(path)) {
        SqlConnection db = SqlConnection::openPrivate(path);
        if (metaValue(db, QStringLiteral("version")) == version
            && metaValue(db, QStringLiteral("complete")) == QStringLiteral("yes"))
            return std::unique_ptr<BibleIndex>(new BibleIndex(std::move(db)));
    }

    const QString building
        = path + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128) + ".part";
    try {
        SqlConnection db = SqlConnection::openPrivate(building);
        build(db, library, version, cancelled);
    } catch (...) {
        QFile::remove(building);
        throw;
    }
    QFile::remove(path);
    if (!QFile::rename(building, path)) {
        // Another process may have moved its own copy in first; either copy will do.
        if (!QFileInfo::exists(path)) {
            QFile::remove(building);
            throw SqlError(SQLITE_ERROR, QStringLiteral("cannot move the index to %1").arg(path));
        }
        QFile::remove(building);
    }
    return std::unique_ptr<BibleIndex>(new BibleIndex(SqlConnection::openPrivate(path)));
}

BibleIndex* BibleIndex::forLibrary(const SwordLibrary& library, const std::atomic<bool>* cancelled)
{
    const QString module = QString::fromLatin1(kModule);
    if (!library.module(module))
        return nullptr;
    const QString key = library.configEntry(module, QStringLiteral("AbsoluteDataPath"))
        + QLatin1Char('|') + library.configEntry(module, QStringLiteral("Version"));

    static QMutex mutex;
    static QHash<QString, std::shared_ptr<BibleIndex>> indexes;
    QMutexLocker lock(&mutex);
    if (const auto found = indexes.constFind(key); found != indexes.cend())
        return found->get();
    const QString path = cacheFile(key);
    std::unique_ptr<BibleIndex> index;
    try {
        index = open(path, library, cancelled);
    } catch (const SqlError&) {
        if (path.isEmpty())
            throw;
        // an unusable cache folder only costs the start-up
        index = open(QString(), library, cancelled);
    }
    BibleIndex* opened = index.get();
    indexes.insert(key, std::shared_ptr<BibleIndex>(std::move(index)));
    return opened;
}

void BibleIndex::build(SqlConnection& db, const SwordLibrary& library, const QString& version,
    const std::atomic<bool>* cancelled)
{
    auto calledOff = [cancelled] { return cancelled && cancelled->load(); };
    db.executeScript(QStringLiteral(R"(
        PRAGMA journal_mode = OFF;
        PRAGMA synchronous = OFF;
        CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
        DROP TABLE IF EXISTS verses_exact;
        DROP TABLE IF EXISTS verses_stemmed;
        DROP TABLE IF EXISTS verse_text;
        DROP TABLE IF EXISTS strongs_usage;
        DROP TABLE IF EXISTS strongs_phrase;
        DROP TABLE IF EXISTS verses_exact_terms;
        DROP TABLE IF EXISTS verses_exact_pairs;
        DROP TABLE IF EXISTS verses_stemmed_terms;
        DROP TABLE IF EXISTS verses_stemmed_pairs;
        DELETE FROM meta;
        CREATE TEMP TABLE verse_read (
            book TEXT NOT NULL, chapter INTEGER NOT NULL, verse INTEGER NOT NULL,
            text TEXT NOT NULL);
        CREATE TABLE verse_text (
            id INTEGER PRIMARY KEY, book TEXT NOT NULL, chapter INTEGER NOT NULL,
            verse INTEGER NOT NULL, text TEXT NOT NULL);
        CREATE UNIQUE INDEX verse_text_place ON verse_text (book, chapter, verse);
        CREATE VIRTUAL TABLE verses_exact USING fts5 (text, content = 'verse_text',
            content_rowid = 'id', tokenize = 'unicode61 remove_diacritics 2', prefix = '3');
        CREATE VIRTUAL TABLE verses_stemmed USING fts5 (text, content = 'verse_text',
            content_rowid = 'id', tokenize = 'porter unicode61 remove_diacritics 2',
            prefix = '3');
        CREATE TABLE strongs_usage (strongs_id TEXT PRIMARY KEY, total INTEGER NOT NULL);
        CREATE TABLE strongs_phrase (
            strongs_id TEXT NOT NULL, phrase TEXT NOT NULL, count INTEGER NOT NULL,
            refs TEXT NOT NULL, PRIMARY KEY (strongs_id, phrase));
    )"));

    SqlTransaction transaction(db);
    const QString module = QString::fromLatin1(kModule);
    // By Strong's number, and by number and lower-case phrase: two flat tables rather than one
    // within the other, as each table of Qt's takes over a kilobyte however little it holds.
    QHash<QString, int> totals;
    QHash<std::pair<QString, QString>, PhraseTally> tallies;
    std::vector<VersePlace> places;
    {
        SqlStatement insert = db.prepare(QStringLiteral(
            "INSERT INTO verse_read (book, chapter, verse, text) VALUES (?, ?, ?, ?)"));
        library.forEachVerse(module, [&](const SwordVerse& verse) {
            if (calledOff())
                return false;
            insert.reset();
            insert.bindAll(verse.book, verse.chapter, verse.verse, verse.text);
            insert.run();

            const auto raw = library.rawVerse(module, verse.book, verse.chapter, verse.verse);
            if (!raw)
                return true;
            const auto place = qint32(places.size());
            places.push_back(VersePlace {verse.book, verse.chapter, verse.verse});
            for (const StrongsWord& word : strongsWords(*raw)) {
                if (word.strongsId.isEmpty())
                    continue;
                ++totals[word.strongsId];
                tallies[{word.strongsId, word.englishWord.toLower()}].add(word.englishWord, place);
            }
            return true;
        });
    }
    if (calledOff())
        throw BibleIndexCancelled();
    // Written and let go before the full-text tables are built, which need memory of their own.
    {
        SqlStatement usage = db.prepare(
            QStringLiteral("INSERT INTO strongs_usage (strongs_id, total) VALUES (?, ?)"));
        SqlStatement phrase = db.prepare(QStringLiteral(
            "INSERT INTO strongs_phrase (strongs_id, phrase, count, refs) VALUES (?, ?, ?, ?)"));
        for (auto number = totals.cbegin(); number != totals.cend(); ++number) {
            usage.reset();
            usage.bindAll(number.key(), number.value());
            usage.run();
        }
        for (auto tally = tallies.cbegin(); tally != tallies.cend(); ++tally) {
            QJsonArray refs;
            for (const qint32 place : tally->places) {
                const VersePlace& at = places[size_t(place)];
                refs.append(
                    QStringLiteral("%1 %2:%3")
                        .arg(at.book, QString::number(at.chapter), QString::number(at.verse)));
            }
            phrase.reset();
            phrase.bindAll(tally.key().first, tally->spelling(), tally->count,
                QString::fromUtf8(QJsonDocument(refs).toJson(QJsonDocument::Compact)));
            phrase.run();
        }
        tallies = {};
        totals = {};
        places = {};
    }
    // Verses are numbered shortest first. The full-text tables list each word's verses in that
    // order, so the first verses a search meets are those a ranking by relevance favours, and a
    // search can rank those alone (kRankedCandidates).
    db.executeScript(QStringLiteral(R"(
        INSERT INTO verse_text (id, book, chapter, verse, text)
            SELECT row_number() OVER (ORDER BY length(text), rowid), book, chapter, verse, text
            FROM verse_read;
        DROP TABLE verse_read;
        INSERT INTO verses_exact (rowid, text) SELECT id, text FROM verse_text;
        INSERT INTO verses_stemmed (rowid, text) SELECT id, text FROM verse_text;
        INSERT INTO verses_exact (verses_exact) VALUES ('optimize');
        INSERT INTO verses_stemmed (verses_stemmed) VALUES ('optimize');
    )"));
    if (calledOff())
        throw BibleIndexCancelled();
    buildWordTables(db, QStringLiteral("verses_exact"));
    buildWordTables(db, QStringLiteral("verses_stemmed"));

    db.execute(QStringLiteral("INSERT INTO meta (key, value) VALUES ('version', ?)"), version);
    db.executeScript(QStringLiteral("INSERT INTO meta (key, value) VALUES ('complete', 'yes')"));
    transaction.commit();
}

void BibleIndex::buildWordTables(SqlConnection& db, const QString& table)
{
    // The table name comes from this file only.
    db.executeScript(QStringLiteral(R"(
        CREATE TABLE %1_terms (term TEXT PRIMARY KEY, verses INTEGER NOT NULL) WITHOUT ROWID;
        CREATE TABLE %1_pairs (first TEXT NOT NULL, second TEXT NOT NULL,
            PRIMARY KEY (first, second)) WITHOUT ROWID;
        CREATE VIRTUAL TABLE temp.%1_rows USING fts5vocab(main, %1, row);
        CREATE VIRTUAL TABLE temp.%1_instances USING fts5vocab(main, %1, instance);
        INSERT INTO %1_terms (term, verses) SELECT term, doc FROM temp.%1_rows;
    )")
                         .arg(table));

    QStringList frequent;
    {
        auto terms
            = db.statement(QStringLiteral("SELECT term FROM %1_terms WHERE verses >= ?").arg(table),
                kFrequentVerses);
        while (terms.step())
            frequent.append(terms.columnText(0));
    }
    // Every place of every frequent word, in text order; neighbours in a verse make a pair.
    // Packed as verse << 32 | offset << 16 | term, so that sorting the numbers puts them in
    // text order: half a million of them for the King James text.
    std::vector<quint64> places;
    // A text too large to pack (never the King James one) gets every pair: no phrase is then
    // taken for missing.
    bool packed = frequent.size() <= 0x10000;
    {
        SqlStatement instances = db.prepare(
            QStringLiteral("SELECT doc, offset FROM temp.%1_instances WHERE term = ?").arg(table));
        for (qsizetype term = 0; packed && term < frequent.size(); ++term) {
            instances.reset();
            instances.bindAll(frequent[term]);
            while (packed && instances.step()) {
                const qint64 verse = instances.columnInt64(0);
                const qint64 offset = instances.columnInt64(1);
                packed = verse >= 0 && verse <= 0x7fffffff && offset >= 0 && offset < 0xffff;
                places.push_back((quint64(verse) << 32) | (quint64(offset) << 16) | quint64(term));
            }
        }
    }
    QSet<quint64> pairs;
    if (packed) {
        std::sort(places.begin(), places.end());
        for (size_t i = 1; i < places.size(); ++i) {
            const quint64 before = places[i - 1];
            const quint64 after = places[i];
            if (before >> 32 == after >> 32
                && ((before >> 16) & 0xffff) + 1 == ((after >> 16) & 0xffff))
                pairs.insert(((before & 0xffff) << 32) | (after & 0xffff));
        }
    } else {
        for (qsizetype first = 0; first < frequent.size(); ++first) {
            for (qsizetype second = 0; second < frequent.size(); ++second)
                pairs.insert((quint64(first) << 32) | quint64(second));
        }
    }
    places = {};
    SqlStatement insert = db.prepare(
        QStringLiteral("INSERT INTO %1_pairs (first, second) VALUES (?, ?)").arg(table));
    for (const quint64 pair : std::as_const(pairs)) {
        insert.reset();
        insert.bindAll(frequent[qsizetype(pair >> 32)], frequent[qsizetype(pair & 0xffffffffu)]);
        insert.run();
    }
    db.executeScript(
        QStringLiteral("DROP TABLE temp.%1_rows; DROP TABLE temp.%1_instances;").arg(table));
}

QStringList BibleIndex::queryWords(const QString& query)
{
    QStringList words;
    QString word;
    for (const QChar c : query.toLower()) {
        if (c.isLetterOrNumber()) {
            word.append(c);
        } else if (!word.isEmpty()) {
            words.append(std::exchange(word, QString()));
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

QList<QByteArray> BibleIndex::termsOf(Matching matching, const QStringList& words) const
{
    QList<QByteArray> terms(words.size());
    const TokenizerSetup& setup
        = matching == Matching::exactWords ? kExactTokenizer : kStemmedTokenizer;
    void* context = nullptr;
    fts5_tokenizer tokenizer {};
    if (!m_fts5 || m_fts5->xFindTokenizer(m_fts5, setup.name, &context, &tokenizer) != SQLITE_OK)
        return terms;
    Fts5Tokenizer* instance = nullptr;
    // A tokenizer of its own for each search: searches may run on several threads at once.
    if (tokenizer.xCreate(context, const_cast<const char**>(setup.arguments.data()),
            int(setup.arguments.size()), &instance)
        != SQLITE_OK)
        return terms;
    struct Found {
        QList<QByteArray> terms;
        bool alternatives = false;
    };
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QByteArray utf8 = words[i].toUtf8();
        Found found;
        const int rc = tokenizer.xTokenize(instance, &found, FTS5_TOKENIZE_QUERY, utf8.constData(),
            int(utf8.size()), [](void* context, int flags, const char* token, int size, int, int) {
                auto* found = static_cast<Found*>(context);
                if (flags & FTS5_TOKEN_COLOCATED)
                    found->alternatives = true;
                found->terms.append(QByteArray(token, size));
                return SQLITE_OK;
            });
        if (rc == SQLITE_OK && found.terms.size() == 1 && !found.alternatives)
            terms[i] = found.terms.first();
    }
    tokenizer.xDelete(instance);
    return terms;
}

qint64 BibleIndex::versesWith(const QString& table, const QByteArray& term)
{
    auto statement
        = m_db.statement(QStringLiteral("SELECT verses FROM %1_terms WHERE term = ?").arg(table),
            QString::fromUtf8(term));
    return statement.step() ? statement.columnInt64(0) : 0;
}

bool BibleIndex::neverAdjacent(
    const QString& table, const QList<QByteArray>& terms, const std::vector<qint64>& verses)
{
    for (qsizetype i = 0; i + 1 < terms.size(); ++i) {
        if (verses[size_t(i)] < kFrequentVerses || verses[size_t(i + 1)] < kFrequentVerses)
            continue;
        auto pair = m_db.statement(
            QStringLiteral("SELECT 1 FROM %1_pairs WHERE first = ? AND second = ?").arg(table),
            QString::fromUtf8(terms[i]), QString::fromUtf8(terms[i + 1]));
        if (!pair.step())
            return true;
    }
    return false;
}

QList<IndexHit> BibleIndex::runTier(const QString& table, const QString& match, int limit,
    int lowScore, int highScore, QHash<qint64, bool>& seen, const QByteArray& verseCounts)
{
    QList<IndexHit> hits;
    // Verses are numbered shortest first, so the first kRankedCandidates matches in rowid order
    // are the shortest. One pass over the full-text table yields them with their relevance (the
    // scan stops at the last one); they are ranked here and only the verses kept are read. A
    // query of the commonest words walks its long lists once instead of twice.
    // The table name comes from this file only; the query goes in as a bound parameter.
    struct Candidate {
        qint64 id = 0;
        double relevance = 0; // negative; lower is better
    };
    std::vector<Candidate> candidates;
    {
        auto scan = verseCounts.isEmpty()
            ? m_db.statement(QStringLiteral("SELECT rowid, verse_rank(%1) FROM %1 WHERE %1 "
                                            "MATCH ? ORDER BY rowid LIMIT ?")
                                 .arg(table),
                match, kRankedCandidates)
            : m_db.statement(QStringLiteral("SELECT rowid, verse_rank(%1, ?) FROM %1 WHERE %1 "
                                            "MATCH ? ORDER BY rowid LIMIT ?")
                                 .arg(table),
                verseCounts, match, kRankedCandidates);
        while (scan.step())
            candidates.push_back(Candidate {scan.columnInt64(0), scan.columnDouble(1)});
    }
    const auto better = [](const Candidate& a, const Candidate& b) {
        return a.relevance < b.relevance || (a.relevance == b.relevance && a.id < b.id);
    };
    const auto kept = candidates.begin()
        + qsizetype(std::min(candidates.size(), size_t(limit) + size_t(seen.size())));
    std::partial_sort(candidates.begin(), kept, candidates.end(), better);

    auto verse = m_db.statement(
        QStringLiteral("SELECT book, chapter, verse, text FROM verse_text WHERE id = ?"));
    const double best = candidates.empty() ? 0 : candidates.front().relevance;
    for (auto candidate = candidates.begin(); candidate != kept && hits.size() < limit;
         ++candidate) {
        if (seen.contains(candidate->id))
            continue;
        verse.reset();
        verse.bind(1, candidate->id);
        if (!verse.step())
            continue;
        seen.insert(candidate->id, true);
        const double share = best < 0 ? std::clamp(candidate->relevance / best, 0.0, 1.0) : 1.0;
        hits.append(
            IndexHit {verse.columnText(0), int(verse.columnInt64(1)), int(verse.columnInt64(2)),
                verse.columnText(3), lowScore + int(std::lround((highScore - lowScore) * share))});
    }
    return hits;
}

QList<IndexHit> BibleIndex::search(const QString& query, int limit, Matching matching)
{
    QList<IndexHit> hits;
    QStringList words = queryWords(query);
    if (words.isEmpty() || limit <= 0 || isEmpty())
        return hits;
    words = words.mid(0, 16);
    const QString table = matching == Matching::exactWords ? QStringLiteral("verses_exact")
                                                           : QStringLiteral("verses_stemmed");
    QHash<qint64, bool> seen;

    // Each word is quoted, so nothing a user types is read as query syntax. A beginning of one
    // or two letters would match a large part of the text, so only longer ones are completed.
    const bool typing = words.last().size() >= 3;
    const QString prefix = typing ? QStringLiteral(" *") : QString();
    // Words found in nearly every verse add nothing to "all of the words" or "some of them".
    QList<qsizetype> tellingWords;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (!commonWords().contains(words[i]))
            tellingWords.append(i);
    }
    if (tellingWords.isEmpty()) {
        for (qsizetype i = 0; i < words.size(); ++i)
            tellingWords.append(i);
    }
    QStringList telling;
    for (const qsizetype i : std::as_const(tellingWords))
        telling.append(quoted(words[i]) + (i == words.size() - 1 ? prefix : QString()));

    // The word tables spare the walks the results do not depend on: a phrase of frequent words
    // that never follow each other, and counting the verses of each word to weigh it.
    // A single word needs neither.
    const bool useWordTables = m_useWordTables && words.size() > 1;
    QList<QByteArray> terms;
    std::vector<qint64> verses; // by word; -1 where its term is not known
    QByteArray verseCounts;
    if (useWordTables) {
        terms = termsOf(matching, words);
        if (typing)
            terms.last().clear(); // a beginning: its own term is not known
        for (const QByteArray& term : std::as_const(terms))
            verses.push_back(term.isEmpty() ? -1 : versesWith(table, term));
        if (telling.size() > 1) {
            for (const qsizetype i : std::as_const(tellingWords))
                verseCounts.append(
                    reinterpret_cast<const char*>(&verses[size_t(i)]), sizeof(qint64));
        }
    }

    if (words.size() > 1 && !(useWordTables && neverAdjacent(table, terms, verses)))
        hits += runTier(table, quoted(words.join(QLatin1Char(' '))) + prefix, limit, 70, 99, seen);
    if (hits.size() < limit)
        hits += runTier(table, telling.join(QLatin1Char(' ')), limit - int(hits.size()), 40, 69,
            seen, verseCounts);
    if (matching == Matching::wordStems && hits.size() < limit && telling.size() > 1)
        hits += runTier(table, telling.join(QStringLiteral(" OR ")), limit - int(hits.size()), 10,
            39, seen, verseCounts);
    return hits;
}

std::optional<QString> BibleIndex::verseText(const QString& book, int chapter, int verse)
{
    auto statement = m_db.statement(
        QStringLiteral("SELECT text FROM verse_text WHERE book = ? AND chapter = ? AND verse = ?"),
        book, chapter, verse);
    if (statement.step())
        return statement.columnText(0);
    return std::nullopt;
}

int BibleIndex::lastVerse(const QString& book, int chapter)
{
    auto statement = m_db.statement(
        QStringLiteral("SELECT max(verse) FROM verse_text WHERE book = ? AND chapter = ?"), book,
        chapter);
    if (statement.step() && !statement.isNull(0))
        return int(statement.columnInt64(0));
    return 0;
}

std::optional<StrongsUsage> BibleIndex::usage(const QString& strongsId)
{
    auto total = m_db.statement(
        QStringLiteral("SELECT total FROM strongs_usage WHERE strongs_id = ?"), strongsId);
    if (!total.step())
        return std::nullopt;
    StrongsUsage usage;
    usage.total = int(total.columnInt64(0));
    auto phrases
        = m_db.statement(QStringLiteral("SELECT phrase, count, refs FROM strongs_phrase "
                                        "WHERE strongs_id = ? ORDER BY count DESC, phrase"),
            strongsId);
    while (phrases.step()) {
        UsagePhraseCount phrase {phrases.columnText(0), int(phrases.columnInt64(1)), {}};
        const QJsonArray refs = QJsonDocument::fromJson(phrases.columnText(2).toUtf8()).array();
        for (const QJsonValue& ref : refs)
            phrase.refs.append(ref.toString());
        usage.phrases.append(phrase);
    }
    return usage;
}

} // namespace service
