#include "service/passage/scripture_detection.h"

#include "scripture/spoken_reference_detector.h"
#include "service/passage/bible_index.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace service {
namespace {

// Enough hits that a phrase found in more than a few verses shows as such; a search that
// fills the whole limit is read as too common to tell.
constexpr int kPhraseSearchLimit = 40;

bool holdsRun(const QStringList& verseWords, const QStringList& run)
{
    for (qsizetype start = 0; start + run.size() <= verseWords.size(); ++start) {
        if (std::equal(run.cbegin(), run.cend(), verseWords.cbegin() + start))
            return true;
    }
    return false;
}

struct PhraseVerses {
    QList<IndexHit> verses; // the verses holding the run verbatim
    bool tooCommon = false;
};

PhraseVerses versesHolding(BibleIndex& index, const QStringList& run)
{
    PhraseVerses found;
    const QList<IndexHit> hits = index.search(
        run.join(QLatin1Char(' ')), kPhraseSearchLimit, BibleIndex::Matching::exactWords);
    for (const IndexHit& hit : hits) {
        if (holdsRun(BibleIndex::queryWords(hit.text), run))
            found.verses.append(hit);
    }
    found.tooCommon = found.verses.size() > ScriptureDetection::kMaxPhraseVerses
        || hits.size() >= kPhraseSearchLimit;
    return found;
}

QJsonObject record(const QString& book, int chapter, int verseStart, int verseEnd,
    double confidence, bool verified, const QString& text, const QString& source,
    const QString& sourceText)
{
    return QJsonObject {
        {QStringLiteral("book"), book},
        {QStringLiteral("chapter"), chapter},
        {QStringLiteral("verse_start"), verseStart},
        {QStringLiteral("verse_end"), verseEnd},
        {QStringLiteral("confidence"), confidence},
        {QStringLiteral("verified"), verified},
        {QStringLiteral("text"), text},
        {QStringLiteral("version"), QStringLiteral("KJV")},
        {QStringLiteral("source"), source},
        {QStringLiteral("source_text"), sourceText},
    };
}

QList<QJsonObject> spokenReferences(BibleIndex& index, const QString& text, const QString& sent)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    // A fresh detector: the service remembers no book between requests.
    SpokenReferenceDetector detector;
    const std::optional<SpokenRefResult> found
        = detector.detect(text.split(whiteSpace, Qt::SkipEmptyParts));
    if (!found)
        return {};
    const int first = found->verse.value_or(1);
    const int last = found->verseEnd.value_or(first);
    const std::optional<QString> firstText = index.verseText(found->book, found->chapter, first);
    QStringList texts;
    for (int verse = first; firstText && verse <= last; ++verse) {
        const std::optional<QString> verseText
            = index.verseText(found->book, found->chapter, verse);
        if (!verseText)
            break;
        texts.append(*verseText);
    }
    // A chapter alone is a weaker guess at the verse; a verse the text lacks is only listed.
    double confidence = found->verse ? 1.0 : 0.6;
    if (found->inferred)
        confidence = 0.3;
    if (!firstText)
        confidence = std::min(confidence, 0.5);
    QJsonObject verse = record(found->book, found->chapter, first, last, confidence,
        firstText.has_value(), texts.join(QLatin1Char(' ')), QStringLiteral("spoken"), sent);
    // Verse 1 of a chapter named alone is a guess: the program's card says so.
    if (!found->verse)
        verse.insert(QStringLiteral("verse_named"), false);
    return {verse};
}

double phraseConfidence(int runLength, int verseLength, int verseCount)
{
    double confidence
        = runLength >= ScriptureDetection::kCertainPhraseWords || runLength >= verseLength
        ? 1.0
        : std::min(0.95, 0.55 + 0.05 * (runLength - ScriptureDetection::kMinPhraseWords));
    // Several verses hold the words: none of them is certain.
    if (verseCount > 1)
        confidence = std::min(0.7, confidence - 0.25);
    return confidence;
}

QList<QJsonObject> quotedVerses(BibleIndex& index, const QString& text, const QString& sent)
{
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        QList<IndexHit> verses;
    };
    const QStringList words = BibleIndex::queryWords(text);
    const qsizetype minimum = ScriptureDetection::kMinPhraseWords;

    // From every start, the longest run that still stands in a few verses. A run inside one
    // already found stands in at least the same verses, so each start goes on from where the
    // previous run ended rather than from the shortest length.
    QList<Run> runs;
    qsizetype reached = 0; // end of the longest run present in the text so far
    for (qsizetype start = 0; start + minimum <= words.size(); ++start) {
        Run best {start, 0, {}};
        for (qsizetype length = std::max(minimum, reached - start); start + length <= words.size();
             ++length) {
            const PhraseVerses verses = versesHolding(index, words.mid(start, length));
            if (verses.verses.isEmpty())
                break;
            reached = std::max(reached, start + length);
            if (!verses.tooCommon)
                best = Run {start, length, verses.verses};
        }
        if (best.length > 0)
            runs.append(best);
    }

    // Longest first; a run overlapping a longer one is a piece of the same quote.
    std::stable_sort(
        runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.length > b.length; });
    QList<bool> taken(words.size(), false);
    QList<QJsonObject> found;
    for (const Run& run : std::as_const(runs)) {
        if (std::any_of(taken.cbegin() + run.start, taken.cbegin() + run.start + run.length,
                [](bool used) { return used; }))
            continue;
        std::fill(taken.begin() + run.start, taken.begin() + run.start + run.length, true);
        const QString phrase = words.mid(run.start, run.length).join(QLatin1Char(' '));
        for (const IndexHit& hit : run.verses) {
            QJsonObject verse = record(hit.book, hit.chapter, hit.verse, hit.verse,
                phraseConfidence(int(run.length), int(BibleIndex::queryWords(hit.text).size()),
                    int(run.verses.size())),
                true, hit.text, QStringLiteral("fts"), sent);
            verse.insert(QStringLiteral("matched_phrase"), phrase);
            found.append(verse);
        }
    }
    return found;
}

} // namespace

QString ScriptureDetection::withoutMarkers(const QString& text)
{
    QString plain = text;
    plain.replace(QLatin1String("<latest>"), QLatin1String(" "));
    plain.replace(QLatin1String("</latest>"), QLatin1String(" "));
    return plain.simplified();
}

QJsonArray ScriptureDetection::detect(BibleIndex& index, const QString& text)
{
    const QString plain = withoutMarkers(text);
    QList<QJsonObject> records = spokenReferences(index, plain, text);
    records.append(quotedVerses(index, plain, text));
    std::stable_sort(
        records.begin(), records.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value(QLatin1String("confidence")).toDouble()
                > b.value(QLatin1String("confidence")).toDouble();
        });
    QJsonArray best;
    QSet<QString> seen;
    for (const QJsonObject& verse : std::as_const(records)) {
        const QString key = verse.value(QLatin1String("book")).toString() + QLatin1Char(':')
            + QString::number(verse.value(QLatin1String("chapter")).toInt()) + QLatin1Char(':')
            + QString::number(verse.value(QLatin1String("verse_start")).toInt());
        if (seen.contains(key))
            continue;
        seen.insert(key);
        best.append(verse);
    }
    return best;
}

} // namespace service
