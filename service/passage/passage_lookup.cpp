/*
 * Answers a query from the Bible index, either by plain word search or by first reading a
 * reference out of the text. For the latter, findNamedPassage rewrites the words step by step into
 * the form a typed reference has, then tries stretches of them on the passage parser.
 * lookupMatches puts the passage found in front and fills the rest of the limit by searching for
 * the query as it was sent. The rewriting steps depend on their order, since each reads the words
 * the one before it left.
 */
#include "service/passage/passage_lookup.h"

#include "scripture/book_tables.h"
#include "scripture/passage_parser.h"
#include "service/passage/bible_index.h"

#include <QJsonObject>
#include <QStringList>
#include <algorithm>

namespace service {
namespace {

const QString kVersion = QStringLiteral("KJV");

QJsonObject matchJson(
    const QString& book, int chapter, int verseStart, int verseEnd, const QString& text, int score)
{
    return QJsonObject {
        {QStringLiteral("book"), book},
        {QStringLiteral("chapter"), chapter},
        {QStringLiteral("verse_start"), verseStart},
        {QStringLiteral("verse_end"), verseEnd},
        {QStringLiteral("text"), text},
        {QStringLiteral("score"), score},
        {QStringLiteral("version"), kVersion},
    };
}

void appendHits(QJsonArray& matches, const QList<IndexHit>& hits)
{
    for (const IndexHit& hit : hits)
        matches.append(matchJson(hit.book, hit.chapter, hit.verse, hit.verse, hit.text, hit.score));
}

// Spoken numbers become digits, compounds folded ("twenty three" is 23, "one hundred and
// nineteen" is 119); numbers written in digits are left as typed, where "20 3" means 20:3.
QStringList spokenNumbersFolded(const QStringList& words)
{
    QStringList out;
    for (qsizetype i = 0; i < words.size();) {
        if (!numberWords.contains(words[i])) {
            out.append(words[i++]);
            continue;
        }
        QStringList spoken;
        // An "and" counts as part of a number only between two number words; in "three and he" it
        // ends the run.
        while (i < words.size()
            && (numberWords.contains(words[i])
                || (words[i] == u"and" && !spoken.isEmpty() && i + 1 < words.size()
                    && numberWords.contains(words[i + 1])))) {
            if (words[i] != u"and")
                spoken.append(numberWords.value(words[i]));
            ++i;
        }
        // "one hundred" is a hundred, not one and a hundred.
        for (qsizetype k = 0; k + 1 < spoken.size(); ++k) {
            if (spoken[k] == u"1" && spoken[k + 1] == u"100")
                spoken.removeAt(k);
        }
        for (qsizetype k = 0; k < spoken.size();) {
            const auto value = foldCompoundNumber(spoken, k);
            const int used = foldConsumed(spoken, k);
            out.append(value ? QString::number(*value) : spoken[k]);
            // Moves on by at least one, so the loop ends even when the fold takes nothing.
            k += std::max(used, 1);
        }
    }
    return out;
}

bool isFiller(const QString& word)
{
    return word == u"chapter" || word == u"verse" || word == u"verses" || word == u"vs"
        || word == u"v";
}

// ASCII digits only. The empty check is needed because all_of is true for an empty range.
bool isNumber(const QString& word)
{
    return !word.isEmpty()
        && std::all_of(word.cbegin(), word.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A book of one chapter is cited by its verse alone ("jude 24"): the chapter goes in front.
void markOnlyChapters(QStringList& words)
{
    for (qsizetype start = 0; start < words.size(); ++start) {
        // Names of up to three words are tried, and a word must follow: "jude" by itself is left
        // as it is.
        for (qsizetype length = 1; length <= 3 && start + length < words.size(); ++length) {
            if (isNumber(words[start + length - 1]))
                continue; // a number alone is no book, whatever book names begin with it
            const auto book = resolveBook(words.mid(start, length).join(QLatin1Char(' ')));
            if (!book || bookChapterCounts.value(*book) != 1)
                continue;
            const qsizetype at = start + length;
            if (!isNumber(words[at]))
                continue; // "3" alone reads as 3 John: look at "3 john" too
            // "jude 1 5" already has its chapter, but "jude 1" is read as verse 1 and becomes
            // "jude 1 1".
            const bool chapterGiven
                = words[at] == u"1" && at + 1 < words.size() && isNumber(words[at + 1]);
            if (!chapterGiven)
                words.insert(at, QStringLiteral("1"));
            return;
        }
    }
}

} // namespace

std::optional<NamedPassage> findNamedPassage(const QString& text)
{
    // Only the first 24 words are used below. With a chapter put in by markOnlyChapters that makes
    // 25 at most, and so no more than 300 stretches to parse.
    QStringList words = text.toLower().simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Folded before the fillers go, so "chapter" and "verse" still keep their numbers apart.
    words = spokenNumbersFolded(words.mid(0, 24));
    words.removeIf(isFiller);
    for (QString& word : words) {
        // "1 john" read out as "first john"
        if (word == u"first")
            word = QStringLiteral("1");
        else if (word == u"second")
            word = QStringLiteral("2");
        else if (word == u"third")
            word = QStringLiteral("3");
    }
    // Comes after the fillers and ordinals: "third john verse 4" must already be "3 john 4", with
    // the number right behind the book, to become "3 john 1 4".
    markOnlyChapters(words);

    // The longest stretch of words that reads as a reference, the earliest among equals.
    for (qsizetype length = words.size(); length >= 2; --length) {
        for (qsizetype start = 0; start + length <= words.size(); ++start) {
            const auto ref = parsePassage(words.mid(start, length).join(QLatin1Char(' ')));
            if (ref)
                return NamedPassage {ref->book, ref->chapter, ref->verseStart, ref->verseEnd,
                    length == words.size()};
        }
    }
    return std::nullopt;
}

QJsonArray lookupFtsMatches(BibleIndex& index, const QString& query)
{
    QJsonArray matches;
    appendHits(matches, index.search(query, kLookupLimit, BibleIndex::Matching::exactWords));
    return matches;
}

QJsonArray lookupMatches(BibleIndex& index, const QString& query)
{
    QJsonArray matches;
    const auto named = findNamedPassage(query);
    if (named) {
        // Cuts a range that runs past the chapter: 28 to 99 in a chapter of 39 verses ends at 39.
        // A start past the end leaves nothing, and only the word search answers.
        const int last = std::min(named->verseEnd, index.lastVerse(named->book, named->chapter));
        if (named->verseStart <= last) {
            QStringList texts;
            QJsonArray verses;
            for (int verse = named->verseStart; verse <= last; ++verse) {
                const QString text
                    = index.verseText(named->book, named->chapter, verse).value_or(QString());
                texts.append(text);
                verses.append(
                    QJsonObject {{QStringLiteral("verse"), verse}, {QStringLiteral("text"), text}});
            }
            QJsonObject match = matchJson(named->book, named->chapter, named->verseStart, last,
                texts.join(QLatin1Char(' ')), 100);
            match.insert(QStringLiteral("verses"), verses);
            matches.append(match);
            // The text held nothing but the reference, so there are no other words to search for.
            if (named->wholeText)
                return matches;
        }
    }
    // The passage takes one place of the limit, leaving 19 of 20 for hits, which follow it.
    appendHits(matches,
        index.search(query, kLookupLimit - int(matches.size()), BibleIndex::Matching::wordStems));
    return matches;
}

} // namespace service
