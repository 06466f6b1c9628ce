// What the service remembers of each source stays within its table's cap however many sources
// come, forgetting the finished records first and then those seen least lately.

#include "service/http/source_table.h"

#include <QHash>
#include <QString>
#include <gtest/gtest.h>

namespace {

struct Seen {
    qint64 atMs = 0;
    bool finished = false;
};

// Adds `source` as the limiters do: room first, for a source not in the table.
void add(
    service::SourceTableBound& bound, QHash<QString, Seen>& table, const QString& source, Seen seen)
{
    if (!table.contains(source)) {
        bound.makeRoom(
            table, [](const Seen& s) { return s.finished; }, [](const Seen& s) { return s.atMs; });
    }
    table.insert(source, seen);
}

} // namespace

TEST(SourceTableBound, KeepsTheLatelySeenWithinItsCap)
{
    service::SourceTableBound bound {.pruneAbove = 16, .cap = 64};
    QHash<QString, Seen> table;
    qsizetype most = 0;
    for (int i = 0; i < 100'000; ++i) {
        add(bound, table, QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), {.atMs = i});
        most = std::max(most, table.size());
    }
    EXPECT_LE(most, 64);
    // The newest are kept.
    EXPECT_TRUE(table.contains(QStringLiteral("10.0.%1.%2").arg(99'999 / 256).arg(99'999 % 256)));
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        EXPECT_GE(it->atMs, 100'000 - 64);
}

TEST(SourceTableBound, ForgetsFinishedRecordsBeforeCurrentOnes)
{
    service::SourceTableBound bound {.pruneAbove = 16, .cap = 64};
    QHash<QString, Seen> table;
    // A device seen long ago whose record still holds it back, then many that are done with.
    add(bound, table, QStringLiteral("held"), {.atMs = 0});
    for (int i = 1; i <= 40; ++i)
        add(bound, table, QString::number(i), {.atMs = i, .finished = true});
    EXPECT_TRUE(table.contains(QStringLiteral("held")));
    EXPECT_LT(table.size(), 40);
}
