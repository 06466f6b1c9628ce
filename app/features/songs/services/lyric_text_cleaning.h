#pragma once

#include <QString>
#include <stdexcept>

// An escape in lyric text names a number that is no character (above U+10FFFF, or a negative
// Unicode escape that stays negative). The importers leave that one song or file out.
class LyricTextError : public std::runtime_error {
public:
    explicit LyricTextError(const QString& message);
};

// RTF as EasyWorship and ProPresenter store lyrics, reduced to plain lines: each trimmed, runs
// of blanks and tabs collapsed, no empty lines, joined by "\n". A fixed sequence of text
// replacements, not an RTF parser: destination groups (font and colour tables, ignorable
// destinations ...) go, byte and Unicode escapes become characters, \par and \line end lines,
// every other control word and every brace goes. Throws LyricTextError.
QString stripRtf(const QString& text);

// Replaces HTML character references (named ones from a small table, looked up in lower case;
// decimal and hexadecimal ones). A reference that reads as no number, or as one below 1, and an
// unknown name stay as written. Throws LyricTextError for a number above U+10FFFF.
QString decodeHtmlEntities(const QString& text);
