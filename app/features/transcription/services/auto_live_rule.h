#pragma once

#include "features/transcription/models/heard_place.h"
#include "scripture/heard_reference.h"
#include "scripture/sermon_command.h"

#include <QList>
#include <QStringList>

enum class AutoFireMode;

// What a verified detection, or a spoken command, does by itself in each mode: nothing, stage
// to preview, or go live. This is the one place that decides it: every way auto mode changes
// what is live by itself (a reference read by the program or the service, the final that
// confirms an interim's guess, a verse number, next and previous, another version, a word to
// define) brings how its words were heard here, and the speech benchmark applies the same rule
// to count the wrong verses auto mode would put live. What the operator does (Enter, a click)
// is the operator's own choice and never comes here.
//
// A wrong verse on the wall is the worst thing the program can do and a right one waiting in
// preview for Enter is cheap, so auto mode puts a verse live only when nothing about it is a
// guess:
// - the verse exists and the detector read it without inferring anything;
// - it was read from a reference heard in the words, not found by quoted words (a quote names no
//   verse; it only resembles one or several);
// - a verse was named: a chapter named alone shows its verse 1, which nobody said;
// - the words read whole: where a "verse five" follows the numbers read ("isaiah chapter fifteen
//   three verse five"), the numbers were misheard and the reading is a guess;
// - the recogniser was sure of every word the reference was read from (the book, the numbers and
//   the words joining them);
// - and no other hearing of the same words hears a number or a book otherwise where the
//   recogniser was unsure of it: when its other readings of the same audio, or the interims it
//   heard before its final, hear "fifty" where the final says "thirty" in "isaiah thirty three
//   verse five", and it was unsure of "thirty", it does not know which verse was said, however
//   sure its first choice looks and whatever else those readings say (a filler beside the
//   number, no reference at all). The doubt in the deciding word is what counts (see
//   heard_reference::contest), not how many readings differ nor how likely it found them: the
//   lattice's paths split nearly evenly whatever the audio, so a "-teen" number's neighbours,
//   always there, do not hold a verse heard clearly. A reading that differs only in words that
//   decide nothing ("police" for "please") holds nothing.
// Everything else the detector is certain of waits in preview; what it is less than certain of
// (a verse quoted in part, a book remembered from earlier words) is only listed.
//
// A spoken command is a reference to a place too ("go to verse thirty" names John 3:30 where
// John 3 is shown), and the same doubt holds it: its line heard at least half sure, no other
// reading of it (nor an interim of it) hearing its numbers, books or steps otherwise, nor asking
// for another version or word, where the recogniser doubted a word or the reading adds one. A step
// (next, previous) or a verse number is taken from the place the preacher last named (see
// HeardPlace): where that was heard in doubt, or is not the verse live, the step waits in preview
// too.
namespace auto_live {

// The detector's own confidence from which auto mode acts at all.
inline constexpr double kDetectorCertain = 1.0;
// Hybrid stages to preview from this detector confidence on.
inline constexpr double kHybridThreshold = 0.8;

// The least sure word of a reference from which it may go live. The recogniser's other readings
// catch what a single word's confidence misses ("fifty" heard as "thirty" at 0.87); this keeps
// off the wall a reference whose words it barely heard where no other reading named another
// place. Kept at the half it was: on the speech benchmark's tuning voices the other readings
// alone kept every wrong verse off the wall; on its held-out voices and rooms (never used to
// choose) the surest wrong verse they let through was read from a word heard at 0.32.
inline constexpr double kConfidentWords = 0.5;

// The recogniser's doubt in the deciding word from which another verse named for it holds a
// reference in preview (see heard_reference::contest): a number heard less than 80 % sure, where
// another verse is named for it, does not go live. "Sixteen" heard at 0.84 beside its "-teen"
// neighbours leaves 0.16 and goes live; "thirty" heard at 0.78 where "fifty" was heard too
// leaves 0.22 and waits. Within those two, chosen on the speech benchmark's tuning voices
// (slt-r85, kal, espeak), where no wrong verse goes live below 1.0 and right verses live are 109
// from 0.15 to a fifth and 110 at 0.22; checked on its held-out espeak-gb in four rooms (never
// used to choose), where the first wrong verse live comes at 0.35.
inline constexpr double kContestLimit = 0.2;

struct Finding {
    bool verified = false; // the verse exists in the text it was looked up in
    double detected = 0; // the detector's own confidence, 0..1
    // Read as a spoken reference from the words heard; false for a verse found by its quoted
    // words (or told by the service without a reference in the words).
    bool heardReference = true;
    double wordsHeard = 1; // the recogniser's confidence in the least sure word of the reference
    bool verseNamed = true; // false: a chapter named alone
    // The recogniser's doubt in the word where another of its readings (or an interim) hears
    // another number, book or step, 0..1; 0 when none does (see heard_reference::contest).
    double contest = 0;
    // The reference's numbers were read cleanly: no "verse N" right after them went unread.
    bool readWhole = true;
    // A command's verse number or step is taken from the verse live: the place the preacher
    // last named, heard surely, is that verse (for a verse number, its chapter).
    bool fromVerseLive = true;
};

enum class Staging { none, preview, live };

// What the mode does with the finding.
Staging staging(AutoFireMode mode, const Finding& finding);
// Whether the words were heard well enough for auto mode to act on what they name, whatever that
// is (a verse the Bible may not have, a chapter named alone): read as a reference or command,
// whole, every word at least half sure and none doubted where another reading names another place.
bool heardSurely(const Finding& finding);
// What auto mode does with it, the word threshold and the contest limit given to measure others.
Staging autoStaging(const Finding& finding, double confidentWords = kConfidentWords,
    double contestLimit = kContestLimit);

// How the words were heard that a detector, in the state `before` was in, read the spoken
// reference `found` from: `words` with the recogniser's confidence in each (a missing one
// certain) and its other readings of some of them. Whether the verse exists and the detector's
// confidence are the record's, filled in by whoever holds it.
Finding heardFinding(const QStringList& words, const QList<double>& confidences,
    const QList<heard_reference::OtherReading>& others, const SpokenRefResult& found,
    const SpokenReferenceDetector& before);

// The same, where the words `found` was read from are known to be `span` (a reference named again
// further back in a long final): the one rule every reading of a spoken reference is judged by.
Finding heardAt(const QStringList& words, const QList<double>& confidences,
    const QList<heard_reference::OtherReading>& others, const SpokenRefResult& found,
    heard_reference::WordSpan span, const SpokenReferenceDetector& before);

// Where a spoken command acts, to tell what another reading of its line would have asked for.
struct CommandScene {
    // The chapter a verse number is taken in (chapter 0: none is shown).
    QString book;
    int chapter = 0;
    // The abbreviations of the versions installed.
    QStringList versions;
    // The verse live is the one the command starts from (see Finding::fromVerseLive).
    bool fromVerseLive = true;
    // The verse a step is taken from (0: none is shown).
    int verse = 0;
};

// A verse on screen, as a command's scene needs it.
struct ShownVerse {
    QString book;
    int chapter = 0;
    int verse = 0;
    bool operator==(const ShownVerse&) const = default;
};

// Whether a step or verse number (any other command: true) may be taken from the verse live: a
// step only where the place last heard, surely (or put live by the operator), is the verse live;
// a verse number only where that place's chapter, heard surely, is the live verse's. Before
// anything was named this session the screen is all there is to go by: another verse waiting in
// preview may be the one the preacher means.
bool startsFromVerseLive(const SermonCommand& command, const std::optional<HeardPlace>& place,
    const std::optional<ShownVerse>& live, const std::optional<ShownVerse>& preview);

// How the words were heard that the spoken `command` was read from: its line, `words`, with the
// recogniser's confidence in each and its other readings of them (interims included). Another
// reading contests it where it hears another number, book or step anywhere in the line, or
// where it asks for another installed version or word to define (or, read whole, for neither).
Finding commandFinding(const QStringList& words, const QList<double>& confidences,
    const QList<heard_reference::OtherReading>& others, const SermonCommand& command,
    const CommandScene& scene);

// Whether `heard`, another hearing of the line the spoken `command` was read from, could send the
// console to a place the Bible has other than the command's: another verse number or step, a
// reference, a chapter or a verse named in it (a verse number's chapter, where it names none, is
// the scene's); `cutShort` (an interim), or as it goes on. A number it names whose place it does
// not say is taken as such a place.
bool commandNamesAnotherPlace(const QStringList& heard, bool cutShort, const SermonCommand& command,
    const CommandScene& scene);

} // namespace auto_live
