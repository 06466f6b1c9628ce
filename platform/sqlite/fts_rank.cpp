#include "platform/sqlite/fts_rank.h"

#include "platform/sqlite/sql_error.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sqlite3.h>
#include <vector>

namespace fts_rank {
namespace {

// bm25's constants.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// What one query needs of every row it ranks, worked out at its first row.
struct QueryWeights {
    std::vector<double> idf; // by phrase
    std::vector<double> frequency; // scratch, by phrase
    double averageLength = 1;
    bool lengthsKept = false; // the function's RowLengths serve this query
    std::size_t cursor = 0;
};

int countRankedRow(const Fts5ExtensionApi*, Fts5Context*, void* userData)
{
    auto& [count, enough] = *static_cast<std::pair<long long, long long>*>(userData);
    return ++count >= enough ? SQLITE_DONE : SQLITE_OK;
}

// `known` is the function's argument after the table, when given.
QueryWeights* weightsFor(
    const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value* known, int& rc)
{
    if (auto* weights = static_cast<QueryWeights*>(api->xGetAuxdata(fts, 0)))
        return weights;
    auto weights = std::make_unique<QueryWeights>();
    const int phrases = api->xPhraseCount(fts);
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK)
        rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK)
        return nullptr;
    weights->averageLength = rows > 0 && tokens > 0 ? double(tokens) / double(rows) : 1.0;
    weights->idf.assign(std::size_t(std::max(phrases, 0)), 1.0);
    weights->frequency.assign(weights->idf.size(), 0.0);
    const char* knownCounts = nullptr; // not necessarily aligned for a 64-bit integer
    if (known && sqlite3_value_type(known) == SQLITE_BLOB
        && sqlite3_value_bytes(known) == phrases * int(sizeof(std::int64_t)))
        knownCounts = static_cast<const char*>(sqlite3_value_blob(known));
    // A lone phrase's weight multiplies every row's score alike and cannot change their order;
    // counting its rows would read its whole list a second time.
    for (int phrase = 0; phrases > 1 && phrase < phrases; ++phrase) {
        // bm25's weight, log((N - n + 0.5) / (n + 0.5)), is floored at 1e-6 from n = N / 2 on.
        std::pair<long long, long long> count {0, (rows + 1) / 2};
        std::int64_t knownCount = -1;
        if (knownCounts)
            std::memcpy(&knownCount, knownCounts + phrase * sizeof knownCount, sizeof knownCount);
        if (knownCount >= 0) {
            count.first = std::min<long long>(knownCount, count.second);
        } else {
            rc = api->xQueryPhrase(fts, phrase, &count, countRankedRow);
            if (rc != SQLITE_OK)
                return nullptr;
        }
        const double n = double(count.first);
        const double idf = std::log((double(rows) - n + 0.5) / (n + 0.5));
        weights->idf[std::size_t(phrase)] = idf <= 0.0 ? 1e-6 : idf;
    }
    if (auto* lengths = static_cast<RowLengths*>(api->xUserData(fts)))
        weights->lengthsKept = lengths->prepareQuery(rows);
    // On failure SQLite deletes what it was handed.
    QueryWeights* kept = weights.release();
    rc = api->xSetAuxdata(fts, kept, [](void* p) { delete static_cast<QueryWeights*>(p); });
    return rc == SQLITE_OK ? kept : nullptr;
}

void rankRow(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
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
        if (rc == SQLITE_OK && phrase >= 0 && std::size_t(phrase) < weights->frequency.size())
            weights->frequency[std::size_t(phrase)] += 1;
    }
    int length = -1;
    if (rc == SQLITE_OK && weights->lengthsKept) {
        const auto* lengths = static_cast<const RowLengths*>(api->xUserData(fts));
        length = lengths->lengthOf(api->xRowid(fts), weights->cursor);
    }
    if (rc == SQLITE_OK && length < 0)
        rc = api->xColumnSize(fts, -1, &length);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    const double norm = kK1 * (1 - kB + kB * double(length) / weights->averageLength);
    double score = 0;
    for (std::size_t p = 0; p < weights->idf.size(); ++p) {
        const double tf = weights->frequency[p];
        score += weights->idf[p] * tf * (kK1 + 1) / (tf + norm);
    }
    sqlite3_result_double(context, -score);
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

int docsizeTokenCount(const void* record, int size)
{
    if (!record)
        return -1;
    // SQLite's varint: seven bits a byte, the high bit set on all but the last.
    const auto* bytes = static_cast<const unsigned char*>(record);
    std::uint32_t value = 0;
    for (int i = 0; i < size && i < 5; ++i) {
        value = (value << 7) | (bytes[i] & 0x7fU);
        if ((bytes[i] & 0x80U) == 0)
            return value <= std::uint32_t(INT32_MAX) ? int(value) : -1;
    }
    return -1;
}

void addRankFunction(sqlite3* db, const char* name, std::unique_ptr<RowLengths> lengths)
{
    fts5_api* api = fullTextApi(db);
    if (!api)
        throw SqlError(SQLITE_ERROR, QStringLiteral("this SQLite has no full-text search"));
    const int rc = api->xCreateFunction(
        api, name, lengths.get(), rankRow, [](void* p) { delete static_cast<RowLengths*>(p); });
    if (rc != SQLITE_OK)
        throw SqlError::fromConnection(db, rc);
    lengths.release(); // deleted by SQLite when the connection closes
}

} // namespace fts_rank
