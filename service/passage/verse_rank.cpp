/*
 * Loads the verses' token counts into a vector indexed by row id and hands it to the shared rank
 * helper, which asks lengthOf for them while ranking. A row that was not loaded costs a slower
 * look-up, not an error.
 */
#include "service/passage/verse_rank.h"

#include "platform/sqlite/fts_rank.h"

#include <QByteArray>
#include <QtGlobal>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace service {
namespace {

// The token count of every verse by id, read once.
class VerseLengths : public fts_rank::RowLengths {
public:
    std::vector<quint32> tokens;

    bool prepareQuery(long long) override { return true; }
    int lengthOf(long long id, std::size_t&) const override
    {
        if (id >= 0 && std::size_t(id) < tokens.size() && tokens[std::size_t(id)] > 0)
            return int(tokens[std::size_t(id)]);
        return -1; // looked up through FTS5
    }
};

} // namespace

void addVerseRank(sqlite3* db, const char* lengthsTable)
{
    auto lengths = std::make_unique<VerseLengths>();
    sqlite3_stmt* statement = nullptr;
    const QByteArray sql = QByteArray("SELECT id, sz FROM \"") + lengthsTable + "\"";
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const sqlite3_int64 id = sqlite3_column_int64(statement, 0);
            const int length = fts_rank::docsizeTokenCount(
                sqlite3_column_blob(statement, 1), sqlite3_column_bytes(statement, 1));
            // The upper bound keeps a stray id from blowing up the vector: at four bytes an entry
            // it stays near 40 MB.
            if (id < 0 || id > 10'000'000 || length < 0)
                continue; // looked up through FTS5 instead
            // Ids skipped on the way stay 0, which lengthOf answers with -1.
            if (std::size_t(id) >= lengths->tokens.size())
                lengths->tokens.resize(std::size_t(id) + 1, 0);
            lengths->tokens[std::size_t(id)] = quint32(length);
        }
    }
    // Also reached when the prepare failed: finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    fts_rank::addRankFunction(db, "verse_rank", std::move(lengths));
}

} // namespace service
