#pragma once

struct sqlite3;

// Registers the FTS5 ranking function song_line_rank(song_lines) on a songs.db connection: the
// shared FTS rank helper's BM25 (platform/sqlite/fts_rank.h), which orders lines exactly as
// bm25(song_lines) does, fed with each line's token count from lengths kept for the whole index:
// bm25 looks the count up through a statement of its own for every matched line, which made
// ranking a few thousand matches of a short prefix cost several times more than finding them.
// The lengths are read in one pass by the first ranking; after that only the lines this
// connection wrote are read again (it takes the connection's update hook to note them), and all
// of them only after another connection wrote to the file.
// Throws SqlError when the connection has no FTS5.
void installSongLineRank(sqlite3* db);
