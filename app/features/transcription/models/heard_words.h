#pragma once

#include "scripture/heard_reference.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

// The live words as the recogniser heard them: each with how sure it was of it, from 0 to 1.
// A reference read from words the recogniser doubted is itself doubtful, however well the
// words spell a reference; detections weigh their confidence by it, and auto-fire never puts
// a verse live from doubted words.
struct Detection;

namespace heard_words {

// The words of a transcript: what stands between runs of ASCII white space (tab to carriage
// return, and the blank), the white space a pattern's "\s" knows. An interim carries its whole
// line every word or two: this runs on every one of them, so it is one plain pass over the text,
// not a pattern match.
QStringList wordsOf(QStringView text);
// The same, sharing each word that `before` has at the same place instead of copying it: an
// interim repeats most of the one before it.
QStringList wordsOf(QStringView text, const QStringList& before);
qsizetype wordCountOf(QStringView text);

struct HeardWords {
    QStringList words;
    QList<double> confidences; // one per word
    // The recogniser's other readings of some of the words, where it gave them.
    QList<heard_reference::OtherReading> others = {};
};

// The last `count` words of `heard`, with their confidences and the other readings that still
// touch them.
HeardWords lastWords(const HeardWords& heard, qsizetype count);

// How sure the speech service was of each of a transcript's `wordCount` words: the
// alternative's "words" when they match the transcript one for one, else its "confidence" for
// every word; empty when it said neither, and then no word is doubted.
QList<double> confidencesOf(const QJsonObject& alternative, qsizetype wordCount);

// Where a word lies in the audio of the stream, in seconds from its start.
struct WordTime {
    double start = 0;
    double end = 0;
    bool operator==(const WordTime&) const = default;
};

// Where each of a transcript's `wordCount` words lies: the alternative's "words" when they match
// the transcript one for one and each says where it starts and ends, in order; else empty.
QList<WordTime> wordTimesOf(const QJsonObject& alternative, qsizetype wordCount);

// Another reading of the same audio by the recogniser, and how likely it found it, from 0 to 1
// (1 where it did not say: a reading it did not weigh contests as if certain), and how sure it
// was of each word of the text where that word lies in the audio, one for each word (empty where
// it did not say).
struct OtherTranscript {
    QString text;
    double likely = 1.0;
    QList<double> posteriors = {};
    bool operator==(const OtherTranscript&) const = default;
};

// The alternatives after the first, with their "confidence" and their words' confidences (only
// where the "words" match the transcript one for one and each has one): the recogniser's other
// readings of the same audio, best first.
QList<OtherTranscript> otherReadingsOf(const QJsonArray& alternatives);

// `confidences` fitted to `wordCount` words: a list of another length gives the least sure of
// its values to every word (an empty list: 1, nothing doubted).
QList<double> fitted(const QList<double>& confidences, qsizetype wordCount);

// The least sure of the confidences; 1 without any.
double lowest(const QList<double>& confidences);
// The surest of the confidences, within 0 to 1; 1 without any (a word without one is certain).
double highest(const QList<double>& confidences);

// The record with its "confidence" weighed by the recogniser's confidence in its words.
Detection weighed(const Detection& record, double heard);

// The recogniser's confidence in the words a detection of the service was read from, out of the
// words the service was sent: the words of its "matched_phrase" where they stand in them, the
// words of a spoken reference where they read as its reference; else, not knowing which words
// made it, the least sure of them all.
double serviceRecordHeard(const Detection& record, const HeardWords& sent);

// Which of the words sent a detection of the service was read from: its "matched_phrase" where it
// stands in them, the words of a spoken reference where they read as its reference; absent when
// neither tells.
std::optional<heard_reference::WordSpan> serviceRecordSpan(
    const Detection& record, const HeardWords& sent);

// The spoken reference the words sent read as, when it is the record's reference (book, chapter
// and first verse), read by a detector that remembers no book as the service's does.
std::optional<SpokenRefResult> spokenReferenceOf(const Detection& record, const HeardWords& sent);

} // namespace heard_words
