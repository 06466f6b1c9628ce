#pragma once

#include "scripture/passage_ref.h"

#include <QString>
#include <optional>

// Reads a complete reference ("John 3:16", "1 cor 13 4 to 7", "psalm twenty three"). Spelled
// numbers are read word by word; the book must resolve strictly; ranges are capped at seven
// verses. Chapter and verses are not checked against the book. Nothing when the text is not a
// reference.
std::optional<PassageRef> parsePassage(const QString& text);

struct PartialReferenceOptions {
    // Resolve the book words strictly (resolveBook) instead of by first matching beginning.
    bool strictBook = false;
};

// Reads a reference while it is typed ("ge", "gen 1", "1 co 13 4"): the book the words so far
// resolve to, the chapter (clamped to the book), the verse, and the ghost completion of the name.
std::optional<PartialRef> parsePartialReference(
    const QString& text, PartialReferenceOptions options = {});
