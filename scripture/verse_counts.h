#pragma once

#include <QString>
#include <optional>

// How many verses each chapter of the Bible has, by canonical English book name ("Psalms",
// "1 Corinthians").
namespace verse_counts {

// The last verse of the chapter; 0 for a book or chapter there is not.
int lastVerse(const QString& book, int chapter);

// Whether the chapter, and the verse when one is given, are there.
bool exists(const QString& book, int chapter, std::optional<int> verse = std::nullopt);

} // namespace verse_counts
