#pragma once

struct sqlite3;

namespace service {

// Adds the ranking function verse_rank(<table>) to a connection holding the Bible index: the
// BM25 relevance of a verse to a full-text query as the shared FTS rank helper gives it (see
// platform/sqlite/fts_rank.h: a second argument may carry the verse counts of the phrases the
// caller knows). Verse lengths come from memory, read once from `lengthsTable` (an FTS5 docsize
// table), instead of one look-up per verse ranked; the index does not change once built.
// Throws SqlError when the function cannot be added.
void addVerseRank(sqlite3* db, const char* lengthsTable);

} // namespace service
