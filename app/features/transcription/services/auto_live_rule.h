#pragma once

// Whether auto mode puts a detected reference live, or only stages it in preview as hybrid
// would. A verse goes on the wall unasked only when nothing about it is a guess: its verse
// exists, the detector read it without inferring anything, the recogniser was sure of every word
// it was read from, and a verse was named (a chapter named alone shows its verse 1, a guess: the
// verse that followed was most often misheard, "verse" as "for"). The speech benchmark applies
// this same rule to count the wrong verses auto mode would put live.
namespace auto_live {

// The detector's own confidence from which auto mode acts at all.
inline constexpr double kDetectorCertain = 1.0;

// The least sure word of a reference from which it goes live. Measured over the speech
// benchmark's sermons (eight voices, decoded with the sermon model): every wrong verse that would
// otherwise have gone live was read from a word heard at 0.31 or less, while most right ones
// were read from words above 0.5. Half way is kept clear of the wrong ones with room to spare.
inline constexpr double kConfidentWords = 0.5;

struct Finding {
    bool verified = false; // the verse exists in the text it was looked up in
    double detected = 0; // the detector's own confidence, 0..1
    double wordsHeard = 1; // the recogniser's confidence in the least sure word of the reference
    bool verseNamed = true; // false: a chapter named alone
};

enum class Staging { none, preview, live };

// What auto mode does with the finding, the word threshold given to measure others.
Staging autoStaging(const Finding& finding, double confidentWords = kConfidentWords);

} // namespace auto_live
