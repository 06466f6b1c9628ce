#include "service/passage/verse_rank.h"

#include "platform/sqlite/sqlite_database.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace service {
namespace {

// FTS5's bm25() defaults.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

struct Lengths {
    std::vector<quint32> tokens; // by verse id
};

// What one query needs of every verse it ranks, worked out at its first verse.
struct QueryWeights {
    std::vector<double> idf; // by phrase
    std::vector<double> frequency; // scratch, by phrase
    double averageLength = 1;
};

// A docsize record is one SQLite varint per column; the index has one column.
quint32 firstVarint(const unsigned char* bytes, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size && i < 9; ++i) {
        if (i == 8)
            return quint32(std::min<quint64>((value << 8) | bytes[i], UINT32_MAX));
        value = (value << 7) | (bytes[i] & 0x7f);
        if (!(bytes[i] & 0x80))
            break;
    }
    return quint32(std::min<quint64>(value, UINT32_MAX));
}

} // namespace

fts5_api* fullTextApi(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return api;
}

namespace {

int countVerse(const Fts5ExtensionApi*, Fts5Context*, void* userData)
{
    auto& [count, enough] = *static_cast<std::pair<qint64, qint64>*>(userData);
    return ++count >= enough ? SQLITE_DONE : SQLITE_OK;
}

// `known` is verse_rank's second argument, when given.
QueryWeights* weightsFor(
    const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value* known, int& rc)
{
    if (auto* weights = static_cast<QueryWeights*>(api->xGetAuxdata(fts, 0)))
        return weights;
    auto weights = std::make_unique<QueryWeights>();
    const int phrases = api->xPhraseCount(fts);
    sqlite3_int64 verses = 0;
    sqlite3_int64 tokens = 0;
    rc = api->xRowCount(fts, &verses);
    if (rc == SQLITE_OK)
        rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK)
        return nullptr;
    weights->averageLength = verses > 0 ? std::max(1.0, double(tokens) / double(verses)) : 1.0;
    weights->idf.assign(size_t(phrases), 1.0);
    weights->frequency.assign(size_t(phrases), 0.0);
    const char* knownCounts = nullptr; // not necessarily aligned for qint64
    if (known && sqlite3_value_type(known) == SQLITE_BLOB
        && sqlite3_value_bytes(known) == phrases * int(sizeof(qint64)))
        knownCounts = static_cast<const char*>(sqlite3_value_blob(known));
    if (phrases > 1) {
        for (int phrase = 0; phrase < phrases; ++phrase) {
            // bm25's weight, log((N - n + 0.5) / (n + 0.5)), floored at 1e-6 from n = N / 2 on.
            std::pair<qint64, qint64> count {0, (verses + 1) / 2};
            qint64 knownCount = -1;
            if (knownCounts)
                std::memcpy(
                    &knownCount, knownCounts + phrase * sizeof knownCount, sizeof knownCount);
            if (knownCount >= 0) {
                count.first = std::min(knownCount, count.second);
            } else {
                rc = api->xQueryPhrase(fts, phrase, &count, countVerse);
                if (rc != SQLITE_OK)
                    return nullptr;
            }
            const double n = double(count.first);
            const double idf = std::log((double(verses) - n + 0.5) / (n + 0.5));
            weights->idf[size_t(phrase)] = idf > 1e-6 ? idf : 1e-6;
        }
    }
    QueryWeights* kept = weights.get();
    rc = api->xSetAuxdata(
        fts, weights.release(), [](void* p) { delete static_cast<QueryWeights*>(p); });
    return rc == SQLITE_OK ? kept : nullptr;
}

void verseRank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
    int argumentCount, sqlite3_value** arguments)
{
    int rc = SQLITE_OK;
    QueryWeights* weights = weightsFor(api, fts, argumentCount > 0 ? arguments[0] : nullptr, rc);
    if (!weights) {
        sqlite3_result_error_code(context, rc == SQLITE_OK ? SQLITE_NOMEM : rc);
        return;
    }
    std::fill(weights->frequency.begin(), weights->frequency.end(), 0.0);
    int instances = 0;
    rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK && phrase >= 0 && size_t(phrase) < weights->frequency.size())
            weights->frequency[size_t(phrase)] += 1;
    }
    const auto* lengths = static_cast<const Lengths*>(api->xUserData(fts));
    const sqlite3_int64 id = api->xRowid(fts);
    int length = 0;
    if (id >= 0 && size_t(id) < lengths->tokens.size() && lengths->tokens[size_t(id)] > 0)
        length = int(lengths->tokens[size_t(id)]);
    else if (rc == SQLITE_OK)
        rc = api->xColumnSize(fts, -1, &length);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    const double norm = kK1 * (1 - kB + kB * double(length) / weights->averageLength);
    double score = 0;
    for (size_t p = 0; p < weights->idf.size(); ++p) {
        const double tf = weights->frequency[p];
        score += weights->idf[p] * tf * (kK1 + 1) / (tf + norm);
    }
    sqlite3_result_double(context, -score);
}

} // namespace

void addVerseRank(sqlite3* db, const char* lengthsTable)
{
    auto lengths = std::make_unique<Lengths>();
    sqlite3_stmt* statement = nullptr;
    const QByteArray sql = QByteArray("SELECT id, sz FROM \"") + lengthsTable + "\"";
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const sqlite3_int64 id = sqlite3_column_int64(statement, 0);
            const auto* bytes
                = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 1));
            const int size = sqlite3_column_bytes(statement, 1);
            if (id < 0 || id > 10'000'000 || !bytes)
                continue; // looked up through FTS5 instead
            if (size_t(id) >= lengths->tokens.size())
                lengths->tokens.resize(size_t(id) + 1, 0);
            lengths->tokens[size_t(id)] = firstVarint(bytes, size);
        }
    }
    sqlite3_finalize(statement);

    fts5_api* api = fullTextApi(db);
    if (!api)
        throw SqlError(SQLITE_ERROR, QStringLiteral("this SQLite has no full-text search"));
    const int rc = api->xCreateFunction(api, "verse_rank", lengths.get(), verseRank,
        [](void* p) { delete static_cast<Lengths*>(p); });
    if (rc != SQLITE_OK)
        throw SqlError(rc, QStringLiteral("cannot add verse_rank"));
    lengths.release(); // the connection owns it now
}

} // namespace service
