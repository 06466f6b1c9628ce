#pragma once

#include <QString>

// Cleans the residue that some Bible files carry in their verse texts (editorial markers,
// leaked cross references, broken encodings, stray verse numbers). Each rule is bound to the
// versions known to carry that residue; a version without rules passes through untouched.
// Pure: the same inputs always give the same output.
class VerseTextSanitizer {
public:
    VerseTextSanitizer() = delete;

    // `abbreviation` is compared without regard to letter case; `book` is the canonical book
    // name, used for the few whole-verse replacements.
    static QString sanitize(const QString& text, const QString& abbreviation, const QString& book,
        int chapter, int verse);
};
