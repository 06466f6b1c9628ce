#pragma once

#include "scripture/spoken_reference_detector.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

// Which of the transcript's words a spoken reference was read from, and how sure the recogniser
// was of them. A reference is only as good as its words: "luke sixty" misheard from "verse
// sixteen" reads as a perfectly good reference, and only the recogniser's doubt about those
// very words tells it apart.
namespace heard_reference {

// Indices into the word list, both included.
struct WordSpan {
    qsizetype first = 0;
    qsizetype last = 0;
    bool operator==(const WordSpan&) const = default;
};

// The shortest run of `words` that still reads as `found` (same book, chapter, verses and
// memory use) for a detector in the state `before` was in before it found it: the words that
// made the reference, the book's name and the numbers and the words joining them. Absent when
// no run does (the words do not read as `found` at all).
std::optional<WordSpan> spanOf(
    const QStringList& words, const SpokenRefResult& found, const SpokenReferenceDetector& before);

// Whether the words right after the span name a verse the reading left out ("isaiah chapter
// fifteen three | verse five") or go on with a spoken number it left unread ("john chapter three
// verse two | sixteen", a filler between: "sixteen twenty | a four", a unit a few words after a
// tens number: "twenty | and seven"): the numbers before it did not make one clean reference, so
// the reading is a guess at what was said.
bool verseLeftUnread(const QStringList& words, WordSpan span);

// Whether the words right before the span hold a book's number the reading left out ("first it |
// john chapter two fifteen", one word of the recogniser's own between): the book read may not be
// the one named.
bool bookNumberLeftUnread(const QStringList& words, WordSpan span);

// Whether a word of the span that is a number as often as not ("to", "too", "for") reads it as
// another place when it is not one ("haggai to two": Haggai 2:2, or chapter two): `found`, read
// by a detector in the state `before` was in, is then a guess.
bool readsTwoWays(const QStringList& words, WordSpan span, const SpokenRefResult& found,
    const SpokenReferenceDetector& before);

// The recogniser's confidence in the words of the span: that of the least sure word, since one
// misheard word is enough to name another verse. A word without a confidence of its own (the
// list is shorter) counts as certain.
double spanConfidence(const QList<double>& confidences, WordSpan span);

// The recogniser's other reading of some of the words: the words `first` to `last` (indices
// into the word list, both included) read as `words` instead, and how likely it found that
// reading, from 0 to 1 (one it did not weigh counts as certain). An interim the final replaced
// is such a reading too: the words it had heard before the recogniser settled on others. It was
// heard before the end of the words (`interim`): it reads only as far as it got, and its last
// word may be one still being said ("six" on its way to "sixteen").
//
// Where the recogniser says where its words lie in the audio, an interim is placed by time as
// well: `wordsEnded` of the words from `first` on had ended by the time it was heard (it read
// them, whatever it made of them) and `wordsBegun` had begun (its last words may be the start of
// the last of those); -1 where that is not known.
struct OtherReading {
    qsizetype first = 0;
    qsizetype last = 0;
    QStringList words;
    double likely = 1.0;
    bool interim = false;
    qsizetype wordsEnded = -1;
    qsizetype wordsBegun = -1;
    // How sure the recogniser was of each of `words` where they lie in the audio (the posterior
    // its lattice gives the word over that time), one for each word; empty where it did not say.
    QList<double> posteriors = {};
    bool operator==(const OtherReading&) const = default;
};

// One stretch of an alignment of two word lists: said[saidBegin, saidEnd) read as
// other[otherBegin, otherEnd). A stretch is a word the two share (`same`), or a run of words
// read otherwise between shared words (either side may be empty: words one of them left out).
struct AlignedStretch {
    qsizetype saidBegin = 0;
    qsizetype saidEnd = 0;
    qsizetype otherBegin = 0;
    qsizetype otherEnd = 0;
    bool same = false;
    // An interim placed by time (see OtherReading): its newest words, heard over said words that
    // had begun and not all ended.
    bool overWordsBeingSaid = false;
    // An interim placed by time: the said word that had begun and not ended when it was heard,
    // or -1 where none had (it was heard in a pause, or after the last word ended).
    bool placedByTime = false;
    qsizetype wordBeingSaid = -1;
    bool operator==(const AlignedStretch&) const = default;
};

// `said` and `other` aligned by the words they share, in order; what lies between two shared
// words is one stretch read otherwise. With `saidGoesOn`, `other` was heard before the end of
// `said` (an interim before its final): it is aligned with the start of `said` only, and the
// stretches end where it ends. Linear in the words: two readings of the same audio share most
// of them, and a shift of more than a few words between them is taken as words read otherwise.
// `wordsEnded` and `wordsBegun` place an interim by time (see OtherReading; -1: not placed).
QList<AlignedStretch> alignWords(const QStringList& said, const QStringList& other,
    bool saidGoesOn = false, qsizetype wordsEnded = -1, qsizetype wordsBegun = -1);
// Every alignment as cheap as alignWords' own: an interim may have ended at more than one place
// of `said` (its newest number the start of the final's, or a number heard before it), one each,
// the furthest first. A contest weighs the one that doubts.
QList<QList<AlignedStretch>> everyAlignment(const QStringList& said, const QStringList& other,
    bool saidGoesOn = false, qsizetype wordsEnded = -1, qsizetype wordsBegun = -1);

// `reading`, another reading of `said[reading.first .. reading.last]`, cut to the words from
// `from` on, its indices counted from there: the words it has for those (a stretch it reads
// otherwise across `from` whole), or absent when it reads none of them (an interim that had not
// got that far). What the recogniser heard for the words before is no reading of the words after.
std::optional<OtherReading> readingFrom(
    const QStringList& said, const OtherReading& reading, qsizetype from);

// What a word is to a place named in speech. Numbers, books (their names, and the number of a
// numbered book: "first" john), the words that tell a verse from a chapter, and the steps decide
// which verse is meant; everything else ("and", "a", "the", "to", "turn", "please") does not.
enum class WordKind { other, number, bookNumber, book, structure, step };
WordKind kindOf(const QString& word);

// The recogniser's doubt in the words of a reference or command (`span`, with the word before
// it and the two after it, where a book's number or a verse may be heard beside it) where
// another of its readings, or an interim, hears other deciding words there (see WordKind):
// whatever the rest of that reading says, and whether it names a place or nothing. A stretch it
// reads otherwise that holds the same deciding words ("go to verse and thirteen" for "go to
// verse thirteen", "police" for "please") is no doubt. The doubt is 1 - `confidences` of the
// final's deciding word the reading does not share (a word without a confidence is doubted
// wholly); a deciding word the reading adds is a word of the final's heard otherwise, of its
// own kind where the final has one there ("ten four" for "fourteen"), else the other words
// there ("four" for "for"), and where the final has no word there at all, beside shared words,
// the doubt is whole ("isaiah fifty three" for "isaiah three"). An interim reads only as far as
// it got, and its last word may be one still being said ("six" of "sixteen"). Where a reading
// differs in several places, or an interim may have ended in more than one, the most doubted
// counts, and of several readings the most doubted: 0 when none differs at a deciding word.
// How likely the recogniser found each reading is not weighed: the lattice's paths share its
// likelihood nearly evenly, whatever the audio, while a word's posterior already shares its
// probability among every alternative at that word ("sixteen" heard at 0.84 leaves them 0.16).
//
// A reading weighed word by word by the recogniser (`OtherReading::posteriors`) doubts a word of
// the final's no more than it heard its own word there: a number the fourth of ten readings adds
// at 0.03 is no second candidate. And where `otherPlace` is given, a reading counts only where it
// could name another place: `otherPlace` is asked with the words as that reading heard them (the
// final's before it, its own up to the words after the span, an interim's as far as it got, then
// `cutShort`) and says whether they could name a place the Bible has other than the final's.
using OtherPlace = std::function<bool(const QStringList& heard, bool cutShort)>;
double contest(const QStringList& words, const QList<double>& confidences, WordSpan span,
    const QList<OtherReading>& others, const OtherPlace& otherPlace = {});

// What `heard`, another hearing, may name a place by: its words with the fillers left out, and
// where it was cut short (an interim) those words as they could go on: a number it ends on
// going on ("romans eight twenty": 8:20 to 8:29), "verse", "chapter" or a book it ends on given
// its number.
QList<QStringList> placeReadings(const QStringList& heard, bool cutShort);

// Every number the spoken numbers in `words` can be read as ("ten seven": 10, 7, 17).
QList<int> numbersIn(const QStringList& words);

// Whether `heard`, read by a detector in the state `before` was in with its fillers left out,
// names a place the Bible has other than `place` (a chapter alone where `place` has no verse);
// `cutShort` (an interim), whether it could still become one as it goes on: a number it ends on
// going on ("romans eight twenty": 8:20 to 8:29), a chapter or book named its verse or chapter.
bool namesAnotherPlace(const QStringList& heard, bool cutShort, const SpokenRefResult& place,
    const SpokenReferenceDetector& before);

// The words as `reading`, another reading of words[first .. last], heard them through the final's
// word `through`: the final's words before it, then its own up to those it has for `through`, then
// (a whole reading) the final's after it. An interim's end where it stopped.
QStringList heardThrough(const QStringList& words, const OtherReading& reading, qsizetype first,
    qsizetype last, qsizetype through);

// A reference named again in words the recogniser has weighed since: the surest reading of
// `book chapter:verse` in any run of at most `windowWords` consecutive words, each run read by
// a detector with no memory of earlier books. A run that stops inside a reference is no reading
// of it: where the words go on to name another chapter or verse of the same book ("romans
// chapter eight verse twenty" followed by "eight"), the words name that one. Absent when no run
// names that verse.
struct NamedAgain {
    SpokenRefResult found;
    double heard = 0;
    WordSpan span; // the words that name it, indices into the words
};
std::optional<NamedAgain> namedAgain(const QStringList& words, const QList<double>& confidences,
    const QString& book, int chapter, int verse, qsizetype windowWords);

} // namespace heard_reference
