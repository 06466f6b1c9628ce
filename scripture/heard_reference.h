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
// verse two | sixteen"): the numbers before it did not make one clean reference, so the reading
// is a guess at what was said.
bool verseLeftUnread(const QStringList& words, WordSpan span);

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
struct OtherReading {
    qsizetype first = 0;
    qsizetype last = 0;
    QStringList words;
    double likely = 1.0;
    bool interim = false;
    bool operator==(const OtherReading&) const = default;
};

// One stretch of an alignment of two word lists: said[saidBegin, saidEnd) read as
// other[otherBegin, otherEnd). A stretch is a word the two share (`same`), one word read as
// another, one word read as two or two as one, or a word one of them has and the other left out.
struct AlignedStretch {
    qsizetype saidBegin = 0;
    qsizetype saidEnd = 0;
    qsizetype otherBegin = 0;
    qsizetype otherEnd = 0;
    bool same = false;
    bool operator==(const AlignedStretch&) const = default;
};

// `said` and `other` aligned word by word, shared words or not: of all ways to pair their words
// in order, the one that reads each word as the most alike of the other's ("fifty" for
// "thirty", "is a" for "isaiah", "thirteen if" for "thirty"). With
// `saidGoesOn`, `other` was heard before the end of `said` (an interim before its final): it is
// aligned with the start of `said` only, and the stretches end where it ends.
QList<AlignedStretch> alignWords(
    const QStringList& said, const QStringList& other, bool saidGoesOn = false);

// Whether words read another way say something else than they say: `reread` is the span's words
// with the other reading's differences in place (and the words around that those touch), `after`
// the words that follow them.
using SaysOther = std::function<bool(const QStringList& reread, const QStringList& after)>;

// The recogniser's doubt in the deciding word where another of its readings reads the words of
// `span` (or one right at its edges) so that they say something else: the doubt, 1 -
// `confidences`, in the word such a reading must have misheard ("thirteen" for "thirty" in "go
// to verse thirty"), and whole in a word the reading adds beside words it shares, which the
// best path left out and no confidence weighs ("twenty one" for "twenty"); 0 when no reading says
// anything else. Where a reading needs several words misheard, the surest of them bounds it.
// A reading is judged by what it says at the words that decide, whatever else it changes: the
// places where it differs that what it says there does not need ("verses" beside "eighteen" for
// "verse sixteen", a stray "if" after "thirteen" for "thirty", "but" before "go to") are set aside
// first. A number the reading heard is never set aside: "ten four" for "fourteen" reads no verse
// ten, it leaves a number unread. Of several readings the most doubted deciding word counts.
double doubtWhereSaidOtherwise(const QStringList& words, const QList<double>& confidences,
    WordSpan span, const QList<OtherReading>& others, const SaysOther& saysOther);

// Whether the recogniser doubted the words `found` was read from (its span) where another of its
// readings names another place there: a verse of another book or chapter, another chapter
// alone, or another verse of the same chapter. The answer is its doubt, 1 - `confidences`, in
// the deciding word: the word such a reading must have misheard to name that place ("thirty"
// for "fifty" in "isaiah thirty three verse five"), whole where the reading adds the word that
// names it ("isaiah fifty three" for "isaiah three"); 0 when no reading names another place.
// Where a reading needs several words misheard, the surest of them bounds it; a word it changes
// that the other place does not need ("verses" beside "eighteen" for "verse sixteen") is no
// part of it. Of several readings the most doubted deciding word counts. How likely the
// recogniser found each reading is not weighed: the lattice's paths share its likelihood
// nearly evenly, whatever the audio, while a word's posterior already shares its probability
// among every alternative at that word ("sixteen" heard at 0.84 leaves them 0.16).
//
// Only the words of the reference are read again, with the places where the reading differs
// from them (or touches them) read its way, by a detector in the state `before` was in: the
// words around, an older reference among them, are no part of it. A reading names nothing
// else when it names no reference, the same chapter without a verse, a chapter or verse the
// Bible does not have ("verse eighty" of a chapter of 22), a book only remembered from earlier
// words, or a reference that itself leaves a verse or a spoken number after it unread: it
// doubts the words without naming anything, and the words' own confidences weigh that doubt.
double contest(const QStringList& words, const QList<double>& confidences,
    const SpokenRefResult& found, WordSpan span, const QList<OtherReading>& others,
    const SpokenReferenceDetector& before);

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
