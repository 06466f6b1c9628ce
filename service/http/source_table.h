#pragma once

#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <vector>

namespace service {

// What the service remembers of each source, address or token that reaches it (a rate
// limiter's window, an upload allowance, a refusal) is kept while it matters and never for more
// of them than a table's cap, however many sources come. Each record only ever holds a source
// back, so forgetting one early never costs its source anything: it starts afresh.
struct SourceTableBound {
    // Past this many records, the finished ones are forgotten.
    qsizetype pruneAbove = 1024;
    // Past this many, the least recently seen go as well.
    qsizetype cap = 16384;
    // Records at which the next pass comes: it goes up with what a pass leaves, so that a table
    // whose records are all still current is not walked at every lookup.
    qsizetype nextPassAt = 0;

    // Call before adding a record to `table` (a QHash): forgets the records `finished` says are
    // done with, then, past the cap, the oldest by `seenMs` down to half of it, and gives back
    // the memory they took.
    template<typename Table, typename Finished, typename SeenMs>
    void makeRoom(Table& table, Finished finished, SeenMs seenMs)
    {
        if (table.size() < std::max(pruneAbove, nextPassAt))
            return;
        table.removeIf([&](const auto& entry) { return finished(entry.value()); });
        if (table.size() >= cap) {
            std::vector<qint64> seen;
            seen.reserve(size_t(table.size()));
            for (auto it = table.cbegin(); it != table.cend(); ++it)
                seen.push_back(seenMs(it.value()));
            const auto newest = seen.begin() + std::ptrdiff_t(cap / 2);
            std::nth_element(seen.begin(), newest, seen.end(), std::greater<>());
            const qint64 oldestKept = *newest;
            table.removeIf([&](const auto& entry) { return seenMs(entry.value()) <= oldestKept; });
        }
        table.squeeze();
        nextPassAt = std::min(cap, std::max(pruneAbove, 2 * table.size()));
    }
};

} // namespace service
