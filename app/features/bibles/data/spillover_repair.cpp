/*
 * Finds letters split off onto the following verse and puts them back. repair makes one pass over
 * adjacent verses, editing both sides, while narrow and broad supply the tests. Patterns holds
 * references, so the expressions behind it are function statics that outlive the call.
 */
#include "spillover_repair.h"

#include <QRegularExpression>
#include <QSet>

namespace SpilloverRepair {
namespace {

QRegularExpression compile(const char* pattern)
{
    QRegularExpression re(QString::fromLatin1(pattern));
    re.optimize();
    return re;
}

} // namespace

// JavaScript's "$" without the multi-line flag is the end of the text only; PCRE's also
// matches before a final line break, hence \z.
Patterns narrow()
{
    static const QRegularExpression previous = compile("[a-z]{2,}\\z");
    // "a" and "i" are left out because they can be words: a verse opening with "a man" must keep
    // its article.
    static const QRegularExpression next = compile("^([b-hj-z]) [^a-z]");
    return {previous, next};
}

Patterns broad()
{
    static const QRegularExpression previous = compile("[a-z]\\z");
    static const QRegularExpression next = compile("^([b-hj-z]) ");
    return {previous, next};
}

QList<qsizetype> repair(QList<Verse>& verses, const Patterns& patterns)
{
    QList<qsizetype> changed;
    QSet<qsizetype> seen;
    auto note = [&](qsizetype position) {
        if (!seen.contains(position)) {
            seen.insert(position);
            changed.append(position);
        }
    };

    for (qsizetype i = 1; i < verses.size(); ++i) {
        Verse& before = verses[i - 1];
        Verse& current = verses[i];
        // Verse 5 after verse 3, or the first verse of a new chapter, is not a neighbour.
        if (current.book != before.book || current.chapter != before.chapter
            || current.verse != before.verse + 1)
            continue;
        const QRegularExpressionMatch next = patterns.next.match(current.content);
        if (!next.hasMatch() || !patterns.previous.match(before.content).hasMatch())
            continue;
        // "the worl" gains "d", and removing letter and blank from "d Then" leaves "Then".
        before.content += next.captured(1);
        current.content.remove(0, 2);
        note(i - 1);
        note(i);
    }
    return changed;
}

} // namespace SpilloverRepair
