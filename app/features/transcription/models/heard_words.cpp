/*
 * Turns a recogniser's JSON alternatives and transcripts into lists with one entry per word, and
 * uses them to judge how well the words behind a detection were heard. Splitting and counting
 * share one pass, so a count from wordCountOf fits the list from wordsOf. For a service record,
 * serviceRecordHeard locates its words through serviceRecordSpan and yields a figure that weighed
 * can multiply into the record's confidence. Nothing is remembered between calls.
 */
#include "features/transcription/models/heard_words.h"

#include "features/transcription/models/detection_record.h"
#include "scripture/heard_reference.h"
#include "scripture/spoken_reference_detector.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace heard_words {
namespace {

bool isWordBreak(QChar c)
{
    // Narrower than QChar::isSpace: a no-break space, for one, stays inside its word.
    const char16_t u = c.unicode();
    return u == u' ' || (u >= 0x09 && u <= 0x0d);
}

// Calls `word` with each word of `text` in order.
template<typename Take> void forEachWord(QStringView text, Take&& word)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        while (i < size && isWordBreak(text[i]))
            ++i;
        const qsizetype begin = i;
        while (i < size && !isWordBreak(text[i]))
            ++i;
        if (i > begin)
            word(text.sliced(begin, i - begin));
    }
}

// A word as the service's phrase matching spells it: lower case, letters, digits and
// apostrophes only.
QString plainWord(const QString& word)
{
    // "Don't," becomes "don't" and "3:16" becomes "316"; a lone dash becomes empty, which
    // matchedPhraseSpan leaves out on both sides.
    QString plain;
    for (const QChar c : word.toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('\''))
            plain.append(c);
    }
    return plain;
}

std::optional<double> confidenceNumber(const QJsonValue& value)
{
    // Text, null or a non-finite number means "not said" rather than 0, so it casts no doubt on a
    // word; a number out of range is pulled in, 1.2 to 1.
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return std::clamp(value.toDouble(), 0.0, 1.0);
}

// Compares plain words but answers in positions of the words sent, which sentIndex maps back to.
// For "So, - God loved" and the phrase "god loved", the plain words are so, god, loved with
// indices 0, 2, 3; the match at start 1 gives the span 2 to 3.
std::optional<heard_reference::WordSpan> matchedPhraseSpan(
    const QString& phrase, const HeardWords& sent)
{
    QStringList wanted;
    for (const QString& word : wordsOf(phrase)) {
        if (const QString plain = plainWord(word); !plain.isEmpty())
            wanted.append(plain);
    }
    if (wanted.isEmpty())
        return std::nullopt;
    QStringList plainSent;
    QList<qsizetype> sentIndex; // of each plain word in the words sent
    for (qsizetype i = 0; i < sent.words.size(); ++i) {
        if (const QString plain = plainWord(sent.words[i]); !plain.isEmpty()) {
            plainSent.append(plain);
            sentIndex.append(i);
        }
    }
    // The newest place the phrase stands.
    for (qsizetype start = plainSent.size() - wanted.size(); start >= 0; --start) {
        // The signed start is negative when the phrase has more words than were sent, so the loop
        // is skipped and the comparison never runs past the end.
        if (!std::equal(wanted.cbegin(), wanted.cend(), plainSent.cbegin() + start))
            continue;
        return heard_reference::WordSpan {sentIndex[start], sentIndex[start + wanted.size() - 1]};
    }
    return std::nullopt;
}

std::optional<heard_reference::WordSpan> spokenReferenceSpan(
    const Detection& record, const HeardWords& sent)
{
    const std::optional<SpokenRefResult> found = spokenReferenceOf(record, sent);
    if (!found)
        return std::nullopt;
    return heard_reference::spanOf(sent.words, *found, SpokenReferenceDetector());
}

// The confidence of each of the alternative's "words" where they are `wordCount`, each with one;
// else empty.
QList<double> wordConfidencesOf(const QJsonObject& alternative, qsizetype wordCount)
{
    const QJsonValue words = alternative.value(QLatin1String("words"));
    if (!words.isArray() || words.toArray().size() != wordCount)
        return {};
    QList<double> confidences;
    for (const QJsonValue& word : words.toArray()) {
        const std::optional<double> confidence
            = confidenceNumber(word.toObject().value(QLatin1String("confidence")));
        // One word without a confidence drops the whole list: a shorter one would no longer line
        // up with the words.
        if (!confidence)
            return {};
        confidences.append(*confidence);
    }
    return confidences;
}

} // namespace

QStringList wordsOf(QStringView text)
{
    QStringList words;
    forEachWord(text, [&words](QStringView word) { words.append(word.toString()); });
    return words;
}

QStringList wordsOf(QStringView text, const QStringList& before)
{
    QStringList words;
    words.reserve(before.size() + 2);
    forEachWord(text, [&words, &before](QStringView word) {
        const qsizetype at = words.size();
        // Words are compared place by place. After "for god so", the text "for god so loved"
        // shares three words and copies one; a word inserted in front shifts the rest, which are
        // then mostly copied, with the same result.
        if (at < before.size() && before[at] == word)
            words.append(before[at]);
        else
            words.append(word.toString());
    });
    return words;
}

qsizetype wordCountOf(QStringView text)
{
    qsizetype count = 0;
    forEachWord(text, [&count](QStringView) { ++count; });
    return count;
}

std::optional<heard_reference::WordSpan> serviceRecordSpan(
    const Detection& record, const HeardWords& sent)
{
    std::optional<heard_reference::WordSpan> span;
    if (record.matchedPhrase)
        span = matchedPhraseSpan(*record.matchedPhrase, sent);
    // Also reached when the phrase is there but has no plain words or does not stand in the words
    // sent.
    if (!span)
        span = spokenReferenceSpan(record, sent);
    return span;
}

HeardWords lastWords(const HeardWords& heard, qsizetype count)
{
    const qsizetype dropped = std::max<qsizetype>(0, heard.words.size() - count);
    if (dropped == 0)
        return heard;
    // Words and confidences are cut by the same amount to stay paired: 12 words with a count of 10
    // lose the first 2 of both.
    HeardWords last {heard.words.mid(dropped), heard.confidences.mid(dropped), {}};
    for (const heard_reference::OtherReading& reading : heard.others) {
        if (const std::optional<heard_reference::OtherReading> other
            = heard_reference::readingFrom(heard.words, reading, dropped))
            last.others.append(*other);
    }
    return last;
}

std::optional<SpokenRefResult> spokenReferenceOf(const Detection& record, const HeardWords& sent)
{
    const std::optional<detection::Reference> reference = detection::referenceOf(record);
    if (!reference)
        return std::nullopt;
    SpokenReferenceDetector detector;
    const std::optional<SpokenRefResult> found = detector.detect(sent.words);
    // A chapter read without a verse counts as verse 1, as such records hold it: "John 3" agrees
    // with a record of John 3:1 but not of John 3:2. The last verse is not compared.
    if (!found || found->book != reference->book || found->chapter != reference->chapter
        || found->verse.value_or(1) != reference->verse)
        return std::nullopt;
    return found;
}

QList<double> confidencesOf(const QJsonObject& alternative, qsizetype wordCount)
{
    // An empty list means the per-word figures were unusable, except with no words at all, where
    // it is already the full answer.
    if (QList<double> confidences = wordConfidencesOf(alternative, wordCount);
        !confidences.isEmpty() || wordCount == 0)
        return confidences;
    if (const std::optional<double> whole
        = confidenceNumber(alternative.value(QLatin1String("confidence"))))
        return QList<double>(wordCount, *whole);
    return {};
}

QList<WordTime> wordTimesOf(const QJsonObject& alternative, qsizetype wordCount)
{
    const QJsonValue words = alternative.value(QLatin1String("words"));
    if (!words.isArray() || words.toArray().size() != wordCount)
        return {};
    QList<WordTime> times;
    for (const QJsonValue& word : words.toArray()) {
        const QJsonValue start = word.toObject().value(QLatin1String("start"));
        const QJsonValue end = word.toObject().value(QLatin1String("end"));
        // Starts may not go backwards, but words may overlap: 1.0 to 1.5 followed by 1.4 to 1.8 is
        // accepted, while a next start of 1.3 empties the whole list.
        if (!start.isDouble() || !end.isDouble() || !std::isfinite(start.toDouble())
            || !std::isfinite(end.toDouble()) || end.toDouble() < start.toDouble()
            || (!times.isEmpty() && start.toDouble() < times.last().start))
            return {};
        times.append({start.toDouble(), end.toDouble()});
    }
    return times;
}

QList<OtherTranscript> otherReadingsOf(const QJsonArray& alternatives)
{
    QList<OtherTranscript> readings;
    for (qsizetype i = 1; i < alternatives.size(); ++i) {
        const QJsonObject alternative = alternatives.at(i).toObject();
        const QJsonValue transcript = alternative.value(QLatin1String("transcript"));
        // An entry that is not an object ends here too, as it reads as an empty one.
        if (!transcript.isString())
            continue;
        const QString text = transcript.toString();
        // Only the words' own confidences: the alternative's "confidence" is how likely the
        // reading is as a whole, not how sure the recogniser was of any one word of it.
        readings.append(
            {text, confidenceNumber(alternative.value(QLatin1String("confidence"))).value_or(1.0),
                wordConfidencesOf(alternative, wordCountOf(text))});
    }
    return readings;
}

QList<double> fitted(const QList<double>& confidences, qsizetype wordCount)
{
    if (confidences.size() == wordCount)
        return confidences;
    // Which figure belongs to which word is unknown here, so 0.9 and 0.4 for three words give 0.4
    // three times.
    return QList<double>(wordCount, lowest(confidences));
}

double lowest(const QList<double>& confidences)
{
    return confidences.isEmpty() ? 1.0
                                 : *std::min_element(confidences.cbegin(), confidences.cend());
}

double highest(const QList<double>& confidences)
{
    return confidences.isEmpty()
        ? 1.0
        : std::clamp(*std::max_element(confidences.cbegin(), confidences.cend()), 0.0, 1.0);
}

Detection weighed(const Detection& record, double heard)
{
    Detection copy = record;
    copy.confidence = detection::confidenceOf(record) * std::clamp(heard, 0.0, 1.0);
    // `extra` keeps a "confidence" that came as something other than a number; left there, it
    // would stand beside the typed value just set. Such a record weighs in at 0, while 0.9 heard
    // at 0.5 becomes 0.45.
    copy.extra.remove(QLatin1String("confidence"));
    return copy;
}

double serviceRecordHeard(const Detection& record, const HeardWords& sent)
{
    if (const std::optional<heard_reference::WordSpan> span = serviceRecordSpan(record, sent))
        return heard_reference::spanConfidence(sent.confidences, *span);
    // Without any confidences this is 1, which leaves the record's own figure unchanged when
    // weighed.
    return lowest(sent.confidences);
}

} // namespace heard_words
