#pragma once

#include <cstddef>
#include <memory>

struct sqlite3;
struct fts5_api;

// Relevance ranking for full-text indexes: the BM25 score FTS5's own bm25() gives (same
// constants, same formula, negative, lower is better), computed more cheaply where a search
// spends its time:
// - a query of one phrase is ranked without counting the rows that hold the phrase (its weight
//   is the same for every row, so the order and the ratios of scores stay);
// - counting a phrase's rows stops halfway through the index, past which its weight is the
//   floor anyway;
// - an argument after the table, a blob of one native 64-bit integer per phrase of the query,
//   gives the number of rows holding each phrase where the caller knows it (-1 where not), so
//   that only the others are counted;
// - row lengths come from the index's owner where it keeps them (RowLengths) instead of one
//   look-up per ranked row.
namespace fts_rank {

// The connection's FTS5 interface; null when its SQLite has no full-text search.
fts5_api* fullTextApi(sqlite3* db);

// The token count of an FTS5 index's first column from a row of its docsize table (one SQLite
// varint per column); -1 when the record holds none.
int docsizeTokenCount(const void* record, int size);

// Where a ranking function finds the token count of a row without asking FTS5.
class RowLengths {
public:
    virtual ~RowLengths() = default;
    // Called at a query's first ranked row with the index's row count; false when the lengths
    // kept here do not describe what this query reads (it then measures each row through FTS5).
    virtual bool prepareQuery(long long rowCount) = 0;
    // The token count of a row, -1 when it is not known here. `cursor` belongs to the query and
    // starts at 0: rows are ranked in ascending id order, so a search may continue from it.
    virtual int lengthOf(long long rowId, std::size_t& cursor) const = 0;
};

// Adds the ranking function `name` to the connection: `name(<table>)` or `name(<table>, counts)`
// as described above. The connection owns `lengths` from then on (null: every row is measured
// through FTS5). Throws SqlError when the function cannot be added.
void addRankFunction(sqlite3* db, const char* name, std::unique_ptr<RowLengths> lengths);

} // namespace fts_rank
