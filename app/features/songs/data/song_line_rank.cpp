#include "features/songs/data/song_line_rank.h"

#include "platform/sqlite/fts_rank.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <vector>

namespace {

// The token count of every line, read in one pass over the index's size table and then kept in
// step with the file. Lines this connection writes are noted as they are written (the size
// table's rows pass the update hook) and only those are read again once committed; a commit of
// another connection, or a count of lines that does not add up, reads them all again.
struct LineLengths : fts_rank::RowLengths {
    static constexpr std::uint16_t kAbsent = 0xffff;
    static constexpr std::uint16_t kUnknown = 0xfffe; // a line too long to keep here
    // Beyond this many noted lines, one pass over the table costs less than looking each up.
    static constexpr std::size_t kMaxNoted = 1u << 16;

    sqlite3* db = nullptr;
    bool filled = false;
    unsigned int dataVersion = 0; // moved by every commit, this connection's too
    sqlite3_int64 othersVersion = 0; // PRAGMA data_version: moved by other connections only
    sqlite3_int64 count = 0; // lines present
    // Row ids written by this connection since the lengths were last brought up to date.
    std::vector<sqlite3_int64> noted;
    bool tooManyNoted = false;
    // Row ids of a library are mostly consecutive: the lengths are then kept by row id from the
    // first one (a slot without a line holds kAbsent). Otherwise (many ids freed by syncs) they
    // are kept as sorted pairs.
    sqlite3_int64 first = 0;
    std::vector<std::uint16_t> byRowId;
    std::vector<sqlite3_int64> lines; // ascending row ids
    std::vector<int> lengths;

    void clear()
    {
        filled = false;
        count = 0;
        byRowId.clear();
        lines.clear();
        lengths.clear();
    }

    static bool dense(sqlite3_int64 span, sqlite3_int64 present)
    {
        return span <= 2 * present + 4096;
    }

    static std::uint16_t slotFor(int length)
    {
        return length >= 0 && length < kUnknown ? std::uint16_t(length) : kUnknown;
    }

    void keepByRowIdWhenDense()
    {
        if (lines.empty() || !dense(lines.back() - lines.front() + 1, sqlite3_int64(lines.size())))
            return;
        first = lines.front();
        byRowId.assign(std::size_t(lines.back() - first + 1), kAbsent);
        for (std::size_t i = 0; i < lines.size(); ++i)
            byRowId[std::size_t(lines[i] - first)] = slotFor(lengths[i]);
        lines = {};
        lengths = {};
    }

    // Records what the size table now holds for `line`: its length, or no row (-2). False when
    // the kept form cannot take it cheaply; everything is then read again.
    bool set(sqlite3_int64 line, int length)
    {
        const bool present = length != -2;
        if (!byRowId.empty()) {
            if (line < first || line - first >= sqlite3_int64(byRowId.size())) {
                if (!present)
                    return true;
                const sqlite3_int64 from = std::min(first, line);
                const sqlite3_int64 to = std::max(first + sqlite3_int64(byRowId.size()) - 1, line);
                if (!dense(to - from + 1, count + 1))
                    return false;
                if (from < first)
                    byRowId.insert(byRowId.begin(), std::size_t(first - from), kAbsent);
                byRowId.resize(std::size_t(to - from + 1), kAbsent);
                first = from;
            }
            std::uint16_t& slot = byRowId[std::size_t(line - first)];
            count += (present ? 1 : 0) - (slot != kAbsent ? 1 : 0);
            slot = present ? slotFor(length) : kAbsent;
            return true;
        }
        const auto at = std::lower_bound(lines.begin(), lines.end(), line);
        const auto index = std::size_t(at - lines.begin());
        const bool known = at != lines.end() && *at == line;
        if (known && present) {
            lengths[index] = length;
        } else if (known) {
            lines.erase(at);
            lengths.erase(lengths.begin() + std::ptrdiff_t(index));
            --count;
        } else if (present) {
            lines.insert(at, line);
            lengths.insert(lengths.begin() + std::ptrdiff_t(index), length);
            ++count;
        }
        return true;
    }

    bool prepareQuery(long long lineCount) override;

    // The length of a line; -1 when it is not known here.
    int lengthOf(long long line, std::size_t& from) const override
    {
        if (!byRowId.empty()) {
            if (line < first || line - first >= sqlite3_int64(byRowId.size()))
                return -1;
            const std::uint16_t length = byRowId[std::size_t(line - first)];
            return length >= kUnknown ? -1 : int(length);
        }
        // A statement reads its lines in ascending row id order, so the search gallops on from
        // where the last one was found.
        if (from >= lines.size() || lines[from] > line)
            from = 0;
        std::size_t step = 1;
        std::size_t end = from;
        while (end < lines.size() && lines[end] < line) {
            from = end;
            end += step;
            step *= 2;
        }
        const auto begin = lines.begin() + std::ptrdiff_t(from);
        const auto last = lines.begin() + std::ptrdiff_t(std::min(end + 1, lines.size()));
        const auto at = std::lower_bound(begin, last, line);
        if (at == last || *at != line)
            return -1;
        from = std::size_t(at - lines.begin());
        return lengths[from];
    }
};

// The connection's count of commits made by other connections.
std::optional<sqlite3_int64> othersVersionOf(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    std::optional<sqlite3_int64> version;
    if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return version;
}

bool readAllLengths(LineLengths& kept)
{
    kept.clear();
    sqlite3_stmt* statement = nullptr;
    bool complete = sqlite3_prepare_v2(kept.db, "SELECT id, sz FROM song_lines_docsize ORDER BY id",
                        -1, &statement, nullptr)
        == SQLITE_OK;
    int step = SQLITE_DONE;
    while (complete && (step = sqlite3_step(statement)) == SQLITE_ROW) {
        const int length = fts_rank::docsizeTokenCount(
            sqlite3_column_blob(statement, 1), sqlite3_column_bytes(statement, 1));
        complete = length >= 0;
        kept.lines.push_back(sqlite3_column_int64(statement, 0));
        kept.lengths.push_back(length);
    }
    complete = complete && step == SQLITE_DONE;
    sqlite3_finalize(statement);
    if (!complete) {
        kept.clear();
        return false;
    }
    kept.count = sqlite3_int64(kept.lines.size());
    kept.keepByRowIdWhenDense();
    return true;
}

// Reads again only the lines this connection wrote; false when that cannot be done.
bool readNotedLengths(LineLengths& kept)
{
    if (kept.tooManyNoted)
        return false;
    std::sort(kept.noted.begin(), kept.noted.end());
    kept.noted.erase(std::unique(kept.noted.begin(), kept.noted.end()), kept.noted.end());
    // Each look-up costs a few rows of a full pass, and the sorted form moves its tail.
    if (kept.noted.size() > std::size_t(kept.count / 16) + 64
        || (kept.byRowId.empty() && kept.noted.size() > 256))
        return false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(
            kept.db, "SELECT sz FROM song_lines_docsize WHERE id = ?", -1, &statement, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    bool ok = true;
    for (std::size_t i = 0; ok && i < kept.noted.size(); ++i) {
        sqlite3_reset(statement);
        sqlite3_bind_int64(statement, 1, kept.noted[i]);
        const int step = sqlite3_step(statement);
        int length = -2;
        if (step == SQLITE_ROW) {
            length = fts_rank::docsizeTokenCount(
                sqlite3_column_blob(statement, 0), sqlite3_column_bytes(statement, 0));
            ok = length >= 0;
        } else {
            ok = step == SQLITE_DONE;
        }
        ok = ok && kept.set(kept.noted[i], length);
    }
    sqlite3_finalize(statement);
    return ok;
}

// The kept lengths when they describe what this statement reads, brought up to date first when
// the file changed; none inside an explicit transaction (its uncommitted changes do not move
// the data version) or when the size table cannot be read, and lines are then measured one by
// one. `lineCount` is the index's own count of its lines.
const LineLengths* currentLengths(LineLengths* kept, sqlite3_int64 lineCount)
{
    unsigned int version = 0;
    if (!kept || sqlite3_get_autocommit(kept->db) == 0
        || sqlite3_file_control(kept->db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
        return nullptr;
    if (kept->filled && kept->dataVersion == version && kept->count == lineCount)
        return kept;
    const std::optional<sqlite3_int64> others = othersVersionOf(kept->db);
    if (!others)
        return nullptr;
    const bool onlyOurs = kept->filled && *others == kept->othersVersion;
    const bool updated = onlyOurs && readNotedLengths(*kept) && kept->count == lineCount;
    kept->noted.clear();
    kept->tooManyNoted = false;
    if (!updated && !readAllLengths(*kept))
        return nullptr;
    kept->filled = true;
    kept->dataVersion = version;
    kept->othersVersion = *others;
    return kept;
}

void noteWrittenLine(
    void* lengths, int, const char* database, const char* table, sqlite3_int64 rowId)
{
    auto* kept = static_cast<LineLengths*>(lengths);
    if (!kept->filled || kept->tooManyNoted || std::strcmp(table, "song_lines_docsize") != 0
        || std::strcmp(database, "main") != 0)
        return;
    if (kept->noted.size() >= LineLengths::kMaxNoted) {
        kept->tooManyNoted = true;
        kept->noted = {};
        return;
    }
    kept->noted.push_back(rowId);
}

bool LineLengths::prepareQuery(long long lineCount)
{
    return currentLengths(this, lineCount) != nullptr;
}

} // namespace

void installSongLineRank(sqlite3* db)
{
    auto lengths = std::make_unique<LineLengths>();
    lengths->db = db;
    LineLengths* kept = lengths.get();
    fts_rank::addRankFunction(db, "song_line_rank", std::move(lengths));
    // The size table's rows this connection writes are noted, to be read again alone.
    sqlite3_update_hook(db, &noteWrittenLine, kept);
}
