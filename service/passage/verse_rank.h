#pragma once

struct sqlite3;
struct fts5_api;

namespace service {

// The connection's FTS5 interface; null when its SQLite has no full-text search.
fts5_api* fullTextApi(sqlite3* db);

// Adds the ranking function verse_rank(<table>) to a connection holding the Bible index: the
// BM25 relevance of a verse to a full-text query (negative, lower is better), as FTS5's own
// bm25() with its default constants gives it, up to one factor per query. It is cheaper where
// a search spends its time:
// - a query of one phrase is ranked without counting the verses that hold the phrase (its
//   weight is the same for every verse, so the order and the ratios of scores stay);
// - counting stops halfway through the text, past which a phrase's weight is the floor anyway;
// - a second argument, a blob of one native 64-bit integer per phrase of the query, gives the
//   number of verses holding each phrase where the caller knows it (-1 where not), so that only
//   the others are counted;
// - verse lengths come from memory, read once from `lengthsTable` (an FTS5 docsize table),
//   instead of one look-up per verse ranked.
// Throws SqlError when the function cannot be added.
void addVerseRank(sqlite3* db, const char* lengthsTable);

} // namespace service
