#pragma once

#include "features/transcription/models/heard_place.h"
#include "features/transcription/models/heard_words.h"
#include "scripture/sermon_command.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <ostream>
#include <utility>

// What a preacher says and what a recogniser makes of it, generated from a seed: a line naming a
// reference, a verse to go to, a step, a version, a word to define or nothing at all, heard as a
// final with its confidences, other readings of the same audio and the interims before it, in a
// scene (the place last heard, the verse live). Every hearing knows what was said, so whatever
// auto mode puts live from it can be judged.
namespace heard_hearings {

struct Verse {
    QString book;
    int chapter = 0;
    int verse = 0;
    bool operator==(const Verse&) const = default;
};

QString text(const Verse& verse); // "1 John 4:2"
void PrintTo(const Verse& verse, std::ostream* out);
std::optional<Verse> verseFrom(const QString& text);

struct Interim {
    QStringList words;
    // The recogniser stopped inside its last word ("six" on its way to "sixteen").
    bool cutInsideWord = false;
    // How far into the audio it was heard, in seconds; absent where the recogniser did not say.
    std::optional<double> heardUntil = {};
};

struct Reading {
    QStringList words;
    double likely = 1.0;
    // How sure the recogniser was of each word where it lies; empty where it did not weigh them.
    QList<double> posteriors = {};
};

struct Hearing {
    QString name; // the seed and index it was made from, or a table row's name
    QStringList spoken; // what the preacher said
    QStringList final;
    QList<double> confidences; // one per word of the final
    // Where the recogniser said each word of the final lies in the audio, as it sent them (they
    // may overlap, have no length or run backwards: the program takes what it can of them);
    // empty where it did not say.
    QList<heard_words::WordTime> wordTimes;
    QList<Reading> readings; // other readings of the whole final
    QList<Interim> interims; // oldest first
    // The scene: the place the program last heard (none: nothing named this session), the
    // verse live and in preview.
    std::optional<HeardPlace> placeHeard;
    std::optional<Verse> live;
    std::optional<Verse> preview;
    // A book named in the seconds before, which the reference detector still remembers.
    QString bookInMemory;
    // The verses that may go live from what was said (none for a chapter named alone, a version,
    // a word to define, plain talk).
    QList<Verse> acceptable;
    // A version or a word to define that was asked for.
    std::optional<SermonCommand> commandSaid;
    // Which perturbations made the hearings, by name.
    QStringList perturbations;
};

// The case `index` of the run seeded with `seed`.
Hearing generate(std::uint64_t seed, std::uint64_t index);
// The same kind of case, its final's words placed in the audio and each interim heard at a time:
// at the end of a word, inside one, at a word's start, in a pause, before or after the final, or
// anywhere; the word times themselves pausing, of no length, overlapping, out of order or off the
// words. Beside the interims of the untimed run it has interims that heard what was said where the
// final did not, whose newest word is a number the final heard otherwise (its start among them),
// that stop at either side of a number said in two words, that end in a book's number, or that
// hear a step the other way or a verse number of their own; and its final may hear a number as a
// longer one that starts alike ("six" as "sixteen").
Hearing generateTimed(std::uint64_t seed, std::uint64_t index);

// The words that decide what a line names: numbers, book names and their numbers ("first"),
// "verse" and "chapter", the command words ("next", "previous", "define") and the word after
// "define", the names of versions.
bool isDecidingWord(const QString& word);
QStringList decidingWords(const QStringList& words);

// The versions the scenes have installed.
QStringList installedVersions();

// Where the pipeline places an interim of the hearing by time: how many of the final's words had
// ended, and begun, when it was heard; absent where it is not placed (no time, or word times the
// program cannot take).
struct Placed {
    qsizetype ended = 0;
    qsizetype begun = 0;
};
std::optional<Placed> placedByTime(const Hearing& hearing, const Interim& interim);

// What auto mode puts live from a hearing, run through the gate as the pipeline does.
struct Outcome {
    std::optional<Verse> liveByReference;
    std::optional<Verse> liveByCommand;
    std::optional<SermonCommand> commandLive; // a command obeyed live
    QString liveWhat() const;
};
// How interims reach the gate: whole, marked as interims (the gate reads only as far as they got).
Outcome runThroughGate(const Hearing& hearing);

// Whether what went live is wrong and no recogniser limit explains it. A verse not said went live
// while the final heard every deciding word as said (the program misread it), or while another
// hearing named the verse said with weight (see weightAgainstFinal; at least `limit`): the
// recogniser offered it, and the program passed it over. A version or word not asked for went
// live while the final heard a deciding word less than `sureWord` sure, or another hearing had a
// deciding word more than the final. Empty when the outcome is allowed; else what is wrong.
QString violation(
    const Hearing& hearing, const Outcome& outcome, double sureWord, double limit = 0.2);

// The other hearings of a hearing as the gate is given them: its readings, weighed word by word
// where the recogniser did, and its interims, each as far as it got.
struct OtherHearing {
    QStringList words;
    QList<double> posteriors; // empty: not weighed
    bool interim = false;
    // An interim whose last word may be one still being said: nothing places it by time, it was
    // cut inside the word, or by its time a word of the final had begun and not ended.
    bool lastMayGoOn = false;
    // Placed by time: how many of the final's words had ended and begun (-1: not placed).
    qsizetype ended = -1;
    qsizetype begun = -1;
};
QList<OtherHearing> otherHearings(const Hearing& hearing);

// The places `words`, one hearing, could name as the program reads a preacher's words: a reference
// (with the book the detector remembers), or where it asks to go to a verse or to step, that
// verse in the scene (verse 0: a chapter named alone). `cutShort`: also as it could go on.
QList<Verse> placesNamed(const Hearing& hearing, const QStringList& words, bool cutShort);

// The places `other` could name: as it was heard, and with each place it differs from the final
// alone heard its way (the rest as the final heard it); numbers it hears without a book in the
// final's book.
QList<Verse> placesHeard(const Hearing& hearing, const OtherHearing& other);

// How much `other` weighs against the final where it hears other deciding words: in each stretch
// where the two differ at them, the final's doubt in its words there (whole where it has none)
// and, where the hearing has deciding words of its own there, the recogniser's weight for them
// (whole where it gave none), the less of the two; the most of any stretch.
double weightAgainstFinal(const Hearing& hearing, const OtherHearing& other);

// The other side of the promise: a verse said, heard by the final as said and surely enough to go
// live by itself, goes live unless another hearing names another place the Bible has with weight
// (at least `limit`; 0: any). Empty when the outcome keeps that; else why not.
QString heldWithoutCandidate(const Hearing& hearing, const Outcome& outcome, double limit);

// A hearing written out, as a row of a table test holds it.
struct Row {
    const char* name;
    const char* final;
    QList<double> confidences;
    QList<std::pair<const char*, double>> readings = {};
    // The words, whether cut inside its last, and when it was heard (seconds; negative: not said).
    struct RowInterim {
        const char* words;
        bool cutInsideWord = false;
        double heardUntil = -1;
    };
    QList<RowInterim> interims = {};
    // "John 3:16 sure", "John 3:16 chapter-sure" (the verse in doubt), "John 3:16 doubted"; ""
    // when nothing was named this session.
    const char* placeHeard = "";
    const char* live = "";
    const char* preview = "";
    const char* bookInMemory = "";
    const char* acceptable = ""; // the verses that may go live, "|" between them
    const char* asked = ""; // "version KJV", "define grace"
    QList<std::pair<double, double>> wordTimes = {}; // start and end of each word of the final
    // The recogniser's weight for each word of each reading, in the readings' order; a reading
    // without them (or past the end) was not weighed.
    QList<QList<double>> readingPosteriors = {};
};
Hearing fromRow(const Row& row);
// The hearing as such a row, to paste into the table.
QString asRow(const Hearing& hearing);

} // namespace heard_hearings
