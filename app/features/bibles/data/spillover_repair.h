#pragma once

#include <QList>
#include <QString>

class QRegularExpression;

// Some Bible files split a verse's last letter off onto the start of the next verse
// ("the worl" / "d Then"). The repair moves such a letter back.
namespace SpilloverRepair {

struct Verse {
    qint64 id = 0;
    QString book;
    int chapter = 0;
    int verse = 0;
    QString content;
};

// Which neighbours count as split: the previous verse must match `previous`, the next verse
// `next`, whose first group is the stray letter.
struct Patterns {
    const QRegularExpression& previous;
    const QRegularExpression& next;
};

// The first pass's pair: a previous verse ending in two or more lower-case letters and a next
// verse starting with a letter other than "a" and "i", a blank and no lower-case letter.
Patterns narrow();
// The broadened pair: any lower-case ending, and the letter and blank alone.
Patterns broad();

// Repairs `verses` (ordered by book, chapter, verse) in place, each neighbour tested as it now
// stands, so a chain of splits is repaired in one run. Returns the changed positions, each
// once, in the order they were first changed.
QList<qsizetype> repair(QList<Verse>& verses, const Patterns& patterns);

} // namespace SpilloverRepair
